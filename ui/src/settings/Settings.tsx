import { CaretRightOutlined, CloudDownloadOutlined, FolderOpenOutlined, SaveOutlined } from '@ant-design/icons';
import { Button, Form, Input, Select, Switch } from 'antd';
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { invoke } from '../shell/bridge';
import { CLOSE_SETTINGS_EVENT, useAppVersion, useManualUpdateCheck } from '../shell/AppLayout';
import { notify } from '../shell/notify';
import { settingsRecord, useSettingsStore, type Settings as SettingsRecord } from '../shell/stores/settingsStore';
import { useThemeStore, type ThemeName } from '../shell/stores/themeStore';
import './settings.css';

/** The form's flat values; `notificationsEnabled` and `proxyUrl` stand for the nested fields. */
export interface SettingsForm {
  downloadPath: string;
  preferredFormat: string;
  defaultAudioFormat: string;
  mp3Quality: string;
  preferredQuality: string;
  maxConcurrentDownloads: number;
  embedThumbnail: boolean;
  embedMetadata: boolean;
  theme: string;
  notificationsEnabled: boolean;
  autoStartDownloads: boolean;
  useBrowserCookiesForSearch: boolean;
  searchCookiesBrowser: string;
  ytdlpPath: string;
  proxyUrl: string;
}

export function formFromSettings(s: SettingsRecord, theme: ThemeName): SettingsForm {
  return {
    downloadPath: s.downloadPath ?? '',
    preferredFormat: s.preferredFormat ?? 'mp3',
    defaultAudioFormat: s.defaultAudioFormat ?? 'mp3',
    mp3Quality: s.mp3Quality ?? '320cbr',
    preferredQuality: s.preferredQuality ?? 'best',
    maxConcurrentDownloads: s.maxConcurrentDownloads ?? 3,
    embedThumbnail: s.embedThumbnail ?? true,
    embedMetadata: s.embedMetadata ?? true,
    theme,
    notificationsEnabled: s.notifications?.enabled ?? true,
    autoStartDownloads: s.autoStartDownloads ?? true,
    useBrowserCookiesForSearch: s.useBrowserCookiesForSearch ?? false,
    searchCookiesBrowser: s.searchCookiesBrowser ?? 'chrome',
    ytdlpPath: s.ytdlpPath ?? '',
    proxyUrl: s.proxy?.url ?? '',
  };
}

/** The stored record with the form's values over it; nested fields become records. */
export function settingsFromForm(stored: SettingsRecord, f: SettingsForm): SettingsRecord {
  const { notificationsEnabled, proxyUrl, ...top } = f;
  return {
    ...stored,
    ...top,
    notifications: { ...(stored.notifications ?? {}), enabled: notificationsEnabled },
    proxy: { ...(stored.proxy ?? {}), url: proxyUrl },
  };
}

const AUDIO_FORMATS = ['mp3', 'm4a', 'opus'];

const FORMAT_OPTIONS = [
  { label: 'MP3 (audio)', value: 'mp3' },
  { label: 'MP4 (video)', value: 'mp4' },
];
const AUDIO_OPTIONS = [
  { label: 'MP3', value: 'mp3' },
  { label: 'M4A', value: 'm4a' },
  { label: 'Opus', value: 'opus' },
];
const MP3_QUALITY_OPTIONS = [
  { label: '320 CBR', value: '320cbr' },
  { label: 'VBR', value: 'vbr' },
];
const VIDEO_QUALITY_OPTIONS = [
  { label: 'Best', value: 'best' },
  { label: '4K (2160p)', value: '2160p' },
  { label: '2K (1440p)', value: '1440p' },
  { label: '1080p', value: '1080p' },
  { label: '720p', value: '720p' },
  { label: '480p', value: '480p' },
  { label: '360p', value: '360p' },
];
const CONCURRENCY_OPTIONS = [1, 2, 3, 5, 10].map((n) => ({ label: String(n), value: n }));
const THEME_OPTIONS = [
  { label: 'Light', value: 'light' },
  { label: 'Dark', value: 'dark' },
];
const BROWSER_OPTIONS = [
  { label: 'Chrome', value: 'chrome' },
  { label: 'Brave', value: 'brave' },
  { label: 'Safari', value: 'safari' },
  { label: 'Edge', value: 'edge' },
  { label: 'Firefox', value: 'firefox' },
];

function Block({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section className="lk-set-block">
      <div className="lk-label lk-set-block-title">{title}</div>
      {children}
    </section>
  );
}

/** A small switch with its label at the right; the label flips it too. */
function LabelledSwitch({ name, label, onFlip }: { name: keyof SettingsForm; label: string; onFlip?: (v: boolean) => void }) {
  const form = Form.useFormInstance<SettingsForm>();
  const value = Form.useWatch(name, form) as boolean | undefined;
  const flip = () => {
    const next = !form.getFieldValue(name);
    form.setFieldValue(name, next);
    onFlip?.(next);
  };
  return (
    <div className="lk-set-switch">
      <Form.Item name={name} valuePropName="checked" noStyle>
        <Switch size="small" aria-label={label} />
      </Form.Item>
      <span
        className="lk-set-switch-label"
        role="button"
        tabIndex={0}
        aria-pressed={!!value}
        onClick={flip}
        onKeyDown={(e) => {
          if (e.key === 'Enter' || e.key === ' ') {
            e.preventDefault();
            flip();
          }
        }}
      >
        {label}
      </span>
    </div>
  );
}

export default function Settings() {
  const [form] = Form.useForm<SettingsForm>();
  const setTheme = useThemeStore((s) => s.setTheme);
  const [saving, setSaving] = useState(false);
  const [advancedOpen, setAdvancedOpen] = useState(false);
  const initial = useRef<SettingsForm | null>(null);
  const version = useAppVersion();
  const [checking, check] = useManualUpdateCheck();

  const format = Form.useWatch('preferredFormat', form);
  const audioFormat = Form.useWatch('defaultAudioFormat', form);
  const cookiesOn = Form.useWatch('useBrowserCookiesForSearch', form);
  const cookieBrowser = Form.useWatch('searchCookiesBrowser', form);

  // Created once: fields from the stored copy, then from the back end's file.
  useEffect(() => {
    let cancelled = false;
    const start = formFromSettings(settingsRecord(useSettingsStore.getState()), useThemeStore.getState().theme);
    form.setFieldsValue(start);
    initial.current = start;
    invoke('load_settings')
      .then((loaded) => {
        if (cancelled) return;
        const theme = useThemeStore.getState().theme;
        if (loaded && typeof loaded === 'object' && !Array.isArray(loaded)) {
          const patch = { ...(loaded as SettingsRecord) };
          if (!AUDIO_FORMATS.includes(String(patch.defaultAudioFormat))) patch.defaultAudioFormat = 'mp3';
          patch.theme = theme;
          useSettingsStore.getState().updateSettings(patch);
          const next = formFromSettings(settingsRecord(useSettingsStore.getState()), theme);
          form.setFieldsValue(next);
          initial.current = next;
        } else {
          form.setFieldValue('theme', theme);
        }
      })
      .catch(() => {
        if (!cancelled) form.setFieldValue('theme', useThemeStore.getState().theme);
      });
    return () => {
      cancelled = true;
    };
  }, [form]);

  const browse = async () => {
    let path: string;
    try {
      path = await invoke('select_folder');
    } catch {
      return; // dismissed or failed: nothing happens
    }
    if (typeof path !== 'string' || !path) return;
    form.setFieldValue('downloadPath', path);
    void form.validateFields(['downloadPath']).catch(() => undefined);
    useSettingsStore.getState().updateSettings({ downloadPath: path });
    try {
      await invoke('save_settings', { settings: { ...settingsRecord(useSettingsStore.getState()), downloadPath: path } });
      notify.success('Folder updated');
    } catch {
      notify.error('Failed to select folder');
    }
  };

  const save = async (values: SettingsForm) => {
    setSaving(true);
    try {
      const all = { ...form.getFieldsValue(true), ...values } as SettingsForm;
      if (all.theme === 'light' || all.theme === 'dark') setTheme(all.theme);
      const stored = settingsRecord(useSettingsStore.getState());
      const restart = typeof all.maxConcurrentDownloads === 'number' && all.maxConcurrentDownloads !== stored.maxConcurrentDownloads;
      const record = settingsFromForm(stored, all);
      useSettingsStore.getState().updateSettings(record);
      try {
        await invoke('save_settings', { settings: settingsRecord(useSettingsStore.getState()) });
        notify.success(restart ? 'Settings saved — restart Larkspur to apply the new concurrency limit' : 'Settings saved');
        setTimeout(() => window.dispatchEvent(new Event(CLOSE_SETTINGS_EVENT)), 180);
      } catch {
        notify.error('Failed to save settings');
      }
    } finally {
      setSaving(false);
    }
  };

  const reset = () => {
    if (initial.current) form.setFieldsValue(initial.current);
  };

  const isVideo = format === 'mp4';

  return (
    <Form<SettingsForm>
      form={form}
      layout="vertical"
      size="small"
      requiredMark={false}
      className="lk-settings"
      onFinish={save}
      preserve
    >
      <div className="lk-settings-scroll">
        <Block title="Downloads">
          <Form.Item label="Download folder" className="lk-set-folder" required>
            <div className="lk-set-folder-row">
              <Form.Item name="downloadPath" noStyle rules={[{ required: true, message: 'Select a folder' }]}>
                <Input readOnly placeholder="Select download folder…" />
              </Form.Item>
              <Button icon={<FolderOpenOutlined />} onClick={browse}>
                Browse
              </Button>
            </div>
          </Form.Item>
          <div className="lk-set-row">
            <Form.Item label="Format" name="preferredFormat" className={isVideo ? 'lk-w-third' : 'lk-w-third'}>
              <Select options={FORMAT_OPTIONS} />
            </Form.Item>
            {!isVideo && (
              <>
                <Form.Item label="Audio format" name="defaultAudioFormat" className="lk-w-third">
                  <Select options={AUDIO_OPTIONS} />
                </Form.Item>
                <Form.Item label="MP3 quality" name="mp3Quality" className="lk-w-third">
                  <Select options={MP3_QUALITY_OPTIONS} disabled={audioFormat !== 'mp3'} />
                </Form.Item>
              </>
            )}
            {isVideo && (
              <Form.Item label="Video quality" name="preferredQuality" className="lk-w-two-thirds">
                <Select options={VIDEO_QUALITY_OPTIONS} />
              </Form.Item>
            )}
          </div>
          <div className="lk-set-row">
            <Form.Item label="Concurrent" name="maxConcurrentDownloads">
              <Select options={CONCURRENCY_OPTIONS} style={{ width: 64 }} />
            </Form.Item>
            <LabelledSwitch name="embedThumbnail" label="Embed cover" />
            <LabelledSwitch name="embedMetadata" label="Embed tags" />
          </div>
        </Block>
        <Block title="Interface">
          <div className="lk-set-row">
            <Form.Item label="Theme" name="theme">
              <Select
                options={THEME_OPTIONS}
                style={{ width: 92 }}
                onChange={(v: string) => {
                  if (v === 'light' || v === 'dark') setTheme(v);
                }}
              />
            </Form.Item>
            <LabelledSwitch name="notificationsEnabled" label="Notifications" />
            <LabelledSwitch name="autoStartDownloads" label="Auto-start" />
          </div>
        </Block>
        <Block title="Search">
          <div className="lk-set-row">
            <LabelledSwitch name="useBrowserCookiesForSearch" label="Browser cookies" />
            <Form.Item label="Cookie source" name="searchCookiesBrowser">
              <Select options={BROWSER_OPTIONS} style={{ width: 140 }} disabled={!cookiesOn} />
            </Form.Item>
          </div>
          {cookiesOn && cookieBrowser === 'safari' && (
            <div className="lk-set-safari">
              Safari requires <b>Full Disk Access</b> for this app in System Settings → Privacy &amp; Security to read its
              cookie store. Without that, search will silently fall back to anonymous (slow) mode.
            </div>
          )}
        </Block>
        <section className="lk-set-advanced">
          <div
            className="lk-label lk-set-advanced-header"
            role="button"
            tabIndex={0}
            aria-expanded={advancedOpen}
            onClick={() => setAdvancedOpen((o) => !o)}
            onKeyDown={(e) => {
              if (e.key === 'Enter' || e.key === ' ') {
                e.preventDefault();
                setAdvancedOpen((o) => !o);
              }
            }}
          >
            <CaretRightOutlined className={advancedOpen ? 'lk-caret lk-caret-open' : 'lk-caret'} /> Advanced
          </div>
          <div hidden={!advancedOpen} className="lk-set-advanced-body">
            <Form.Item label="yt-dlp path (optional)" name="ytdlpPath">
              <Input placeholder="Leave empty for managed binary" />
            </Form.Item>
            <Form.Item label="Proxy URL (optional)" name="proxyUrl">
              <Input placeholder="http://proxy.example.com:8080" />
            </Form.Item>
          </div>
        </section>
      </div>
      <footer className="lk-set-footer">
        <div className="lk-set-footer-buttons">
          <Button size="small" className="lk-cta" icon={<SaveOutlined />} htmlType="submit" loading={saving}>
            Save
          </Button>
          <Button size="small" onClick={reset}>
            Reset
          </Button>
        </div>
        <div className="lk-set-footer-info">
          <span className="lk-set-version">{version ? `Larkspur v${version}` : 'Larkspur'}</span>
          <Button size="small" type="link" icon={<CloudDownloadOutlined />} loading={checking} onClick={check}>
            Check for updates
          </Button>
        </div>
      </footer>
    </Form>
  );
}
