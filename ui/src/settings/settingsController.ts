// The settings page's behaviour apart from its widgets: filling the form from the stored copy
// and then from the back end's file, keeping the Theme field current, choosing the folder,
// saving and resetting.
import { isLanguageSetting, t } from '../i18n/locale';
import { notify } from '../shell/notify';
import { ControllerStore } from '../shell/stores/controllerStore';
import { coerceSettings, type Settings as SettingsRecord } from '../shell/stores/settingsStore';
import type { ThemeName } from '../shell/stores/themeStore';

/** The form's flat values; `notifications*` and `proxyUrl` stand for the nested fields. */
export interface SettingsForm {
  downloadPath: string;
  preferredFormat: string;
  defaultAudioFormat: string;
  mp3Quality: string;
  preferredQuality: string;
  maxConcurrentDownloads: number;
  embedThumbnail: boolean;
  embedMetadata: boolean;
  /** An audio download's embedded cover cropped to its centred square. */
  squareCover: boolean;
  /** A playlist's selection downloaded into a numbered album folder of its own. */
  playlistFolders: boolean;
  theme: string;
  /** "system", "en" or "ro". */
  language: string;
  notificationsEnabled: boolean;
  notifyOnComplete: boolean;
  notifyOnError: boolean;
  autoStartDownloads: boolean;
  useBrowserCookiesForSearch: boolean;
  useBrowserCookiesForDownloads: boolean;
  searchCookiesBrowser: string;
  ytdlpPath: string;
  proxyUrl: string;
}

export function formFromSettings(s: SettingsRecord, theme: ThemeName): SettingsForm {
  return {
    downloadPath: s.downloadPath ?? '',
    preferredFormat: s.preferredFormat ?? 'mp3',
    defaultAudioFormat: AUDIO_FORMATS.includes(String(s.defaultAudioFormat)) ? String(s.defaultAudioFormat) : 'mp3',
    mp3Quality: s.mp3Quality ?? '320cbr',
    preferredQuality: s.preferredQuality ?? 'best',
    maxConcurrentDownloads: s.maxConcurrentDownloads ?? 3,
    embedThumbnail: s.embedThumbnail ?? true,
    embedMetadata: s.embedMetadata ?? true,
    squareCover: s.squareCover !== false,
    playlistFolders: s.playlistFolders !== false,
    theme,
    language: isLanguageSetting(s.language) ? s.language : 'system',
    notificationsEnabled: s.notifications?.enabled ?? true,
    notifyOnComplete: s.notifications?.onComplete ?? true,
    notifyOnError: s.notifications?.onError ?? true,
    autoStartDownloads: s.autoStartDownloads ?? true,
    useBrowserCookiesForSearch: s.useBrowserCookiesForSearch ?? false,
    useBrowserCookiesForDownloads: s.useBrowserCookiesForDownloads === true,
    searchCookiesBrowser: s.searchCookiesBrowser ?? 'chrome',
    ytdlpPath: s.ytdlpPath ?? '',
    proxyUrl: s.proxy?.url ?? '',
  };
}

/**
 * The stored record with the form's values over it; nested fields become records that keep
 * their other keys (the notification sound, for one). An empty proxy field means no proxy.
 */
export function settingsFromForm(stored: SettingsRecord, f: SettingsForm): SettingsRecord {
  const { notificationsEnabled, notifyOnComplete, notifyOnError, proxyUrl, ...top } = f;
  return {
    ...stored,
    ...top,
    notifications: { ...(stored.notifications ?? {}), enabled: notificationsEnabled, onComplete: notifyOnComplete, onError: notifyOnError },
    proxy: { ...(stored.proxy ?? {}), url: (proxyUrl ?? '').trim() },
  };
}

const PROXY_SCHEMES: readonly string[] = ['http:', 'https:', 'socks4:', 'socks4a:', 'socks5:', 'socks5h:'];

/**
 * Why a proxy field's text cannot be saved, or null when it can: empty (no proxy), or a URL
 * with a host whose scheme is http, https, socks4, socks4a, socks5 or socks5h.
 */
export function proxyProblem(text: string | undefined | null): string | null {
  const value = (text ?? '').trim();
  if (value === '') return null;
  let url: URL;
  try {
    url = new URL(value);
  } catch {
    return t('settings.proxyHint');
  }
  if (!PROXY_SCHEMES.includes(url.protocol.toLowerCase()) || !url.hostname) return t('settings.proxyHint');
  return null;
}

/** What the controller needs of the form widget. */
export interface SettingsFormPort {
  /** Every field's current value. */
  values(): SettingsForm;
  setValues(patch: Partial<SettingsForm>): void;
  /** Checks the folder field again once a folder was chosen (clears an earlier "Select a folder"). */
  folderChosen?(): void;
}

export interface SettingsDeps {
  load: () => Promise<unknown>;
  save: (record: SettingsRecord) => Promise<unknown>;
  /** `current`: the folder in the field, where a picker may start. */
  selectFolder: (current: string) => Promise<unknown>;
  stored: () => SettingsRecord;
  updateStored: (patch: Partial<SettingsRecord>) => void;
  theme: () => ThemeName;
  setTheme: (t: ThemeName) => void;
  close: () => void;
  /** Pause between the saved message and the drawer closing. */
  closeDelayMs: number;
}


export interface SettingsPageState {
  saving: boolean;
}

const AUDIO_FORMATS: readonly string[] = ['mp3', 'm4a', 'opus'];
const isTheme = (v: unknown): v is ThemeName => v === 'light' || v === 'dark';

export class SettingsController extends ControllerStore<SettingsPageState> {
  private readonly deps: SettingsDeps;
  private form: SettingsFormPort | null = null;
  /** The value the page itself last put into each field; a field that differs was edited. */
  private baseline: SettingsForm | null = null;
  private attachment = 0;

  constructor(deps: SettingsDeps) {
    super({ saving: false });
    this.deps = deps;
  }

  /**
   * Fills a form drawn before it is shown with the stored copy, so that the fields are in place
   * when it shows; the file is read only by attach().
   */
  preview(form: SettingsFormPort): void {
    form.setValues(formFromSettings(this.deps.stored(), this.deps.theme()));
  }

  /** Fills the form from the stored copy, then from the back end's file. Returns the detach function. */
  attach(form: SettingsFormPort): () => void {
    const mine = ++this.attachment;
    this.form = form;
    const start = formFromSettings(this.deps.stored(), this.deps.theme());
    form.setValues(start);
    this.baseline = start;
    this.deps
      .load()
      .then((loaded) => {
        if (mine === this.attachment) this.applyLoaded(loaded);
      })
      .catch(() => undefined);
    return () => {
      if (mine !== this.attachment) return;
      this.attachment++;
      this.form = null;
    };
  }

  /** Fields the user changed since the page last set them. */
  private edited(): Set<keyof SettingsForm> {
    const out = new Set<keyof SettingsForm>();
    if (!this.form || !this.baseline) return out;
    const now = this.form.values();
    for (const k of Object.keys(this.baseline) as Array<keyof SettingsForm>) {
      if (now[k] !== this.baseline[k]) out.add(k);
    }
    return out;
  }

  /** The file's values go into the stored copy, and into every field the user has not edited. */
  private applyLoaded(loaded: unknown): void {
    if (!this.form) return;
    const edited = this.edited();
    const patch = coerceSettings(loaded);
    delete patch.theme; // the theme store is the authority on the theme
    this.deps.updateStored(patch);
    const next = formFromSettings(this.deps.stored(), this.deps.theme());
    const untouched: Partial<SettingsForm> = {};
    for (const k of Object.keys(next) as Array<keyof SettingsForm>) {
      if (!edited.has(k)) (untouched as Record<string, unknown>)[k] = next[k];
    }
    this.form.setValues(untouched);
    this.baseline = next;
  }

  /** Puts the theme in use into the Theme field (the header's switch may have changed it). */
  syncTheme(): void {
    if (!this.form || !this.baseline) return;
    const theme = this.deps.theme();
    if (this.form.values().theme !== theme) this.form.setValues({ theme });
    this.baseline = { ...this.baseline, theme };
  }

  /** Applies a choice in the Theme field at once. */
  chooseTheme(value: unknown): void {
    if (isTheme(value)) this.deps.setTheme(value);
  }

  /**
   * Applies a choice in the Language field at once, and keeps it: in the page's copy (which the
   * page follows) and in the settings file, so that the next start speaks it too.
   */
  chooseLanguage(value: unknown): void {
    if (!isLanguageSetting(value)) return;
    if (this.baseline) this.baseline = { ...this.baseline, language: value };
    this.deps.updateStored({ language: value });
    this.deps.save(this.deps.stored()).catch(() => notify.error(t('settings.saveFailed')));
  }

  browse = async (): Promise<void> => {
    let path: unknown;
    try {
      path = await this.deps.selectFolder(this.form?.values().downloadPath ?? this.deps.stored().downloadPath ?? '');
    } catch {
      return; // dismissed or failed: nothing happens
    }
    if (typeof path !== 'string' || !path) return;
    this.form?.setValues({ downloadPath: path });
    if (this.baseline) this.baseline = { ...this.baseline, downloadPath: path };
    this.form?.folderChosen?.();
    this.deps.updateStored({ downloadPath: path });
    try {
      await this.deps.save({ ...this.deps.stored(), downloadPath: path });
      notify.success(t('settings.folderUpdated'));
    } catch {
      notify.error(t('settings.folderFailed'));
    }
  };

  /** Writes the form over the stored record and saves it; the drawer closes only when the file was written. */
  save = async (values: Partial<SettingsForm> = {}): Promise<void> => {
    if (this.snapshot().saving) return;
    this.update({ saving: true });
    try {
      const all = { ...(this.form?.values() ?? this.baseline), ...values } as SettingsForm;
      if (isTheme(all.theme)) this.deps.setTheme(all.theme);
      // The back end applies a new concurrency limit at once: no restart to ask for.
      this.deps.updateStored(settingsFromForm(this.deps.stored(), all));
      try {
        await this.deps.save(this.deps.stored());
        this.baseline = formFromSettings(this.deps.stored(), this.deps.theme());
        notify.success(t('settings.saved'));
        setTimeout(() => this.deps.close(), this.deps.closeDelayMs);
      } catch {
        notify.error(t('settings.saveFailed'));
      }
    } finally {
      this.update({ saving: false });
    }
  };

  /**
   * The back end's settings file, taken into the page's copy (unless `current()` says no longer):
   * at start, and when a lost connection comes back (the server may now have other settings).
   */
  adoptFile = async (current: () => boolean = () => true): Promise<void> => {
    const loaded = await this.deps.load();
    if (current()) this.deps.updateStored(coerceSettings(loaded));
  };

  /** Puts back the values the page last loaded. */
  reset = (): void => {
    if (this.form && this.baseline) this.form.setValues(this.baseline);
  };
}
