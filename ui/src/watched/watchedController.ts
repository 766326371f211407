// Watched playlists and channels: the list the "Watched" view shows, what its buttons do, and
// what the page does when the back end has checked one (new rows in the queue, a notification).
import { errorText, failureMessage } from '../shell/errorText';
import { notify } from '../shell/notify';
import type { AddSubscriptionArgs, UpdateSubscriptionArgs } from '../shell/bridge';
import { ControllerStore } from '../shell/stores/controllerStore';
import type { Settings } from '../shell/stores/settingsStore';
import type { SubscriptionCheckedPayload, SubscriptionRecord } from '../shell/types';
import { selectedFormat } from '../downloads/downloadController';
import { t } from '../i18n/locale';

export interface WatchedState {
  items: SubscriptionRecord[];
  /** True once the list was read from the back end. */
  loaded: boolean;
  /** Why the list could not be read (shown in the view), or null. */
  listError: string | null;
  /** Ids being checked now ("Check now"). */
  checking: ReadonlySet<string>;
  /** Ids whose change (pause, edit, remove) is on its way. */
  changing: ReadonlySet<string>;
}

/** The back end's subscription commands. */
export interface SubscriptionApi {
  add(args: AddSubscriptionArgs): Promise<SubscriptionRecord>;
  list(): Promise<SubscriptionRecord[]>;
  update(args: UpdateSubscriptionArgs): Promise<SubscriptionRecord>;
  remove(id: string): Promise<null>;
  check(id?: string): Promise<{ newCount: number }>;
}

/** What a finished check tells the user. */
export interface CheckNotice {
  title: string;
  body: string;
}

export interface WatchedDeps {
  api: SubscriptionApi;
  settings: () => Settings;
  /** Brings the queue up to date from the back end (rows it does not show are added). */
  refreshQueue: () => void;
}

const KEY = 'watched';

/** "3 new from Lo-fi beats" in the language in use. */
export function newFromText(count: number, title: string): string {
  return t('watched.newFrom', { count, title });
}

function without(set: ReadonlySet<string>, id: string): Set<string> {
  const next = new Set(set);
  next.delete(id);
  return next;
}

export class WatchedController extends ControllerStore<WatchedState> {
  constructor(private readonly deps: WatchedDeps) {
    super({ items: [], loaded: false, listError: null, checking: new Set(), changing: new Set() });
  }

  private get state(): WatchedState {
    return this.snapshot();
  }

  /** Reads the list again from the back end. */
  refresh = async (): Promise<void> => {
    try {
      const items = await this.deps.api.list();
      this.update({ items: Array.isArray(items) ? items : [], loaded: true, listError: null });
    } catch (err) {
      this.update({ loaded: true, listError: errorText(err) });
    }
  };

  private put(record: SubscriptionRecord): void {
    const items = this.state.items;
    const at = items.findIndex((s) => s.id === record.id);
    this.update({ items: at < 0 ? [...items, record] : items.map((s, i) => (i === at ? record : s)) });
  }

  private mark(id: string, on: boolean): void {
    this.update({ changing: on ? new Set([...this.state.changing, id]) : without(this.state.changing, id) });
  }

  /**
   * Watches a playlist or channel with the settings' format, quality and folder (the rest from
   * the back end's settings). Answers the record, or null when it was refused (said to the user).
   */
  watch = async (url: string, kind: SubscriptionRecord['kind']): Promise<SubscriptionRecord | null> => {
    const settings = this.deps.settings();
    if (!settings.downloadPath) {
      notify.error(t('queue.noFolder'));
      return null;
    }
    try {
      const record = await this.deps.api.add({
        url,
        format: selectedFormat(settings),
        quality: settings.preferredQuality || 'best',
        outputPath: settings.downloadPath,
      });
      this.put(record);
      notify.success(t('watched.watching', { title: record.title }), { key: KEY, duration: 4 });
      return record;
    } catch (err) {
      notify.error(failureMessage(t('watched.watchFailed', { kind }), err), { key: KEY });
      return null;
    }
  };

  /** Checks one now; says what it found. */
  checkNow = async (id: string): Promise<void> => {
    if (this.state.checking.has(id)) return;
    const title = this.state.items.find((s) => s.id === id)?.title ?? '';
    this.update({ checking: new Set([...this.state.checking, id]) });
    try {
      const { newCount } = await this.deps.api.check(id);
      if (newCount > 0) notify.success(newFromText(newCount, title), { key: `${KEY}-${id}` });
      else notify.info(t('watched.nothingNew', { title }), { key: `${KEY}-${id}` });
    } catch (err) {
      notify.error(failureMessage(t('watched.checkFailed', { title }), err), { key: `${KEY}-${id}` });
    } finally {
      this.update({ checking: without(this.state.checking, id) });
      await this.refresh();
    }
  };

  /** Changes one (pause, resume, edit); answers whether the back end took it. */
  change = async (args: UpdateSubscriptionArgs): Promise<boolean> => {
    const title = this.state.items.find((s) => s.id === args.id)?.title ?? '';
    this.mark(args.id, true);
    try {
      this.put(await this.deps.api.update(args));
      return true;
    } catch (err) {
      notify.error(failureMessage(t('watched.changeFailed', { title }), err), { key: `${KEY}-${args.id}` });
      return false;
    } finally {
      this.mark(args.id, false);
    }
  };

  setPaused = (id: string, paused: boolean): Promise<boolean> => this.change({ id, paused });

  /** Stops watching one; its files stay where they are. */
  remove = async (id: string): Promise<void> => {
    const title = this.state.items.find((s) => s.id === id)?.title ?? '';
    this.mark(id, true);
    try {
      await this.deps.api.remove(id);
      this.update({ items: this.state.items.filter((s) => s.id !== id) });
      notify.success(t('watched.removed', { title }), { key: KEY, duration: 4 });
    } catch (err) {
      notify.error(failureMessage(t('watched.removeFailed', { title }), err), { key: `${KEY}-${id}` });
    } finally {
      this.mark(id, false);
    }
  };

  /**
   * A check ended (scheduled, or asked for from any page): the row shows its outcome, new
   * downloads join the queue, and a check that queued some is told through `tell` (a desktop
   * notification), unless the user asked for it here and hears of it from "Check now".
   */
  onChecked = (p: SubscriptionCheckedPayload, tell?: (notice: CheckNotice) => void): void => {
    if (!p || typeof p.id !== 'string') return;
    const count = typeof p.newCount === 'number' && p.newCount > 0 ? p.newCount : 0;
    const known = this.state.items.find((s) => s.id === p.id);
    if (known) this.put({ ...known, lastError: typeof p.error === 'string' && p.error ? p.error : null });
    void this.refresh();
    if (count === 0) return;
    this.deps.refreshQueue();
    const title = p.title || known?.title || '';
    // One the user asked for here is told by its own message.
    if (!this.state.checking.has(p.id)) tell?.({ title: newFromText(count, title), body: t('watched.notifyBody') });
  };
}
