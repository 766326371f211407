import { CaretRightOutlined, CloudDownloadOutlined, FolderOpenOutlined, SaveOutlined } from '@ant-design/icons';
import { Button, Form, Input, Select, Switch, type FormInstance } from 'antd';
import { memo, useEffect, useState, type ReactNode } from 'react';
import { useAppVersion, useManualUpdateCheck, useSettingsRequest } from '../shell/appHooks';
import { useFace } from '../shell/face';
import { useControllerState } from '../shell/stores/controllerStore';
import { proxyProblem, type SettingsController, type SettingsForm } from './settingsController';
import { useControllers } from '../shell/pageControllers';
import './settings.css';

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

/** A small switch with its label at the right: one control, named by its label, which flips it too. */
function LabelledSwitch({ name, label, disabled = false }: { name: keyof SettingsForm; label: string; disabled?: boolean }) {
  return (
    <label className={disabled ? 'lk-set-switch lk-set-switch-disabled' : 'lk-set-switch'}>
      <Form.Item name={name} valuePropName="checked" noStyle>
        <Switch size="small" aria-label={label} disabled={disabled} />
      </Form.Item>
      <span className="lk-set-switch-label">{label}</span>
    </label>
  );
}

/** The proxy field's check, run by the form before a save. */
const proxyRule = {
  validator: (_: unknown, value: string | undefined) => {
    const problem = proxyProblem(value);
    return problem ? Promise.reject(new Error(problem)) : Promise.resolve();
  },
};

/**
 * The settings page. It may be drawn, hidden, before it first opens (so that opening it only
 * shows it): until then its form holds the stored copy, and it reads the settings file and
 * takes the form over when it first opens, as if drawn then.
 */
export default function Settings({ open = true }: { open?: boolean }) {
  const [form] = Form.useForm<SettingsForm>();
  const { settings: controller } = useControllers();
  const [opened, setOpened] = useState(open);
  if (open && !opened) setOpened(true);

  useEffect(() => {
    const port = {
      values: () => form.getFieldsValue(true) as SettingsForm,
      setValues: (patch: Partial<SettingsForm>) => form.setFieldsValue(patch),
      folderChosen: () => void form.validateFields(['downloadPath']).catch(() => undefined),
    };
    if (opened) return controller.attach(port);
    controller.preview(port);
    return undefined;
  }, [controller, form, opened]);

  // The page stays mounted once opened: take the theme in use (the header may have switched it)
  // each time it opens.
  useEffect(() => {
    if (open) controller.syncTheme();
  }, [controller, open]);

  return <SettingsPage form={form} controller={controller} />;
}

/** The form itself: not drawn again when the page only opens or closes. */
const SettingsPage = memo(function SettingsPage({ form, controller }: { form: FormInstance<SettingsForm>; controller: SettingsController }) {
  const { saving } = useControllerState(controller);
  const [advancedOpen, setAdvancedOpen] = useState(false);
  // Opened to fix the tools' set-up: the proxy and yt-dlp path are in view at once (the request
  // is answered once).
  const wantAdvanced = useSettingsRequest((r) => r.advanced);
  if (wantAdvanced && !advancedOpen) setAdvancedOpen(true);
  useEffect(() => {
    if (wantAdvanced) useSettingsRequest.setState({ advanced: false });
  }, [wantAdvanced]);
  const version = useAppVersion();
  const [checking, check] = useManualUpdateCheck();
  // A server keeps the program it runs as yt-dlp out of its pages' reach: no field for it there.
  const onServer = useFace() === 'server';

  const format = Form.useWatch('preferredFormat', form);
  const audioFormat = Form.useWatch('defaultAudioFormat', form);
  const searchCookiesOn = Form.useWatch('useBrowserCookiesForSearch', form);
  const downloadCookiesOn = Form.useWatch('useBrowserCookiesForDownloads', form);
  const cookiesOn = !!searchCookiesOn || !!downloadCookiesOn;
  const cookieBrowser = Form.useWatch('searchCookiesBrowser', form);
  const notificationsOn = Form.useWatch('notificationsEnabled', form);
  const embedThumbnailOn = Form.useWatch('embedThumbnail', form);

  const isVideo = format === 'mp4';

  return (
    <Form<SettingsForm>
      form={form}
      layout="vertical"
      size="small"
      requiredMark={false}
      className="lk-settings"
      onFinish={controller.save}
      // A refused Advanced field must be seen: open the section that holds it.
      onFinishFailed={({ errorFields }) => {
        if (errorFields.some((f) => f.name[0] === 'proxyUrl' || f.name[0] === 'ytdlpPath')) setAdvancedOpen(true);
      }}
      preserve
    >
      <div className="lk-settings-scroll">
        <Block title="Downloads">
          <Form.Item label="Download folder" className="lk-set-folder" required>
            <div className="lk-set-folder-row">
              <Form.Item name="downloadPath" noStyle rules={[{ required: true, message: 'Select a folder' }]}>
                <Input readOnly placeholder="Select download folder…" />
              </Form.Item>
              <Button icon={<FolderOpenOutlined />} onClick={controller.browse}>
                Browse
              </Button>
            </div>
          </Form.Item>
          <div className="lk-set-row">
            <Form.Item label="Format" name="preferredFormat" className="lk-w-third">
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
          <div className="lk-set-row">
            <LabelledSwitch name="squareCover" label="Square covers" disabled={isVideo || embedThumbnailOn === false} />
            <LabelledSwitch name="playlistFolders" label="Playlists as album folders" />
          </div>
        </Block>
        <Block title="Interface">
          <div className="lk-set-row">
            <Form.Item label="Theme" name="theme">
              <Select
                options={THEME_OPTIONS}
                style={{ width: 92 }}
                onChange={(v: string) => controller.chooseTheme(v)}
              />
            </Form.Item>
            <LabelledSwitch name="notificationsEnabled" label="Notifications" />
            <LabelledSwitch name="autoStartDownloads" label="Auto-start" />
          </div>
          <div className="lk-set-sub" role="group" aria-label="When to notify">
            <LabelledSwitch name="notifyOnComplete" label="When a download completes" disabled={notificationsOn === false} />
            <LabelledSwitch name="notifyOnError" label="When a download fails" disabled={notificationsOn === false} />
          </div>
        </Block>
        <Block title="Search">
          <div className="lk-set-row">
            <LabelledSwitch name="useBrowserCookiesForSearch" label="Browser cookies" />
            <Form.Item label="Cookie source" name="searchCookiesBrowser">
              <Select options={BROWSER_OPTIONS} style={{ width: 140 }} disabled={!cookiesOn} />
            </Form.Item>
          </div>
          <div className="lk-set-row">
            <LabelledSwitch name="useBrowserCookiesForDownloads" label="Use browser cookies for downloads" />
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
            {!onServer && (
              <Form.Item
                label="yt-dlp path (optional)"
                name="ytdlpPath"
                extra="Used for every yt-dlp call instead of the managed and system copies; updating it is then up to you."
              >
                <Input placeholder="Leave empty for managed binary" />
              </Form.Item>
            )}
            <Form.Item
              label="Proxy URL (optional)"
              name="proxyUrl"
              rules={[proxyRule]}
              validateTrigger="onBlur"
              extra="Every request Larkspur makes goes through this proxy (http, https, socks4, socks4a, socks5 or socks5h)."
            >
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
          <Button size="small" onClick={controller.reset}>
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
});
