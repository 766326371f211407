import { CaretRightOutlined, CloudDownloadOutlined, FolderOpenOutlined, SaveOutlined } from '@ant-design/icons';
import { Button, Form, Input, Select, Switch, type FormInstance } from 'antd';
import { memo, useEffect, useState, type ReactNode } from 'react';
import { useAppVersion, useManualUpdateCheck, useSettingsRequest } from '../shell/appHooks';
import { useFace } from '../shell/face';
import { useControllerState } from '../shell/stores/controllerStore';
import { proxyProblem, type SettingsController, type SettingsForm } from './settingsController';
import { useControllers } from '../shell/pageControllers';
import './settings.css';
import { LANGUAGE_SETTINGS, PRODUCT_NAME, resolveLanguage, systemLanguages, useT, type Translate } from '../i18n/locale';
import { onMac } from '../i18n/platform';
import { PhoneBlock } from '../server/PhoneBlock';

const AUDIO_OPTIONS = [
  { label: 'MP3', value: 'mp3' },
  { label: 'M4A', value: 'm4a' },
  { label: 'Opus', value: 'opus' },
];
const MP3_QUALITY_OPTIONS = [
  { label: '320 CBR', value: '320cbr' },
  { label: 'VBR', value: 'vbr' },
];
const VIDEO_QUALITIES = [
  { label: '4K (2160p)', value: '2160p' },
  { label: '2K (1440p)', value: '1440p' },
  { label: '1080p', value: '1080p' },
  { label: '720p', value: '720p' },
  { label: '480p', value: '480p' },
  { label: '360p', value: '360p' },
];
const CONCURRENCY_OPTIONS = [1, 2, 3, 5, 10].map((n) => ({ label: String(n), value: n }));
/** The browsers whose cookies yt-dlp reads; Safari only where it exists. */
function browserOptions(): Array<{ label: string; value: string }> {
  const all = [
    { label: 'Chrome', value: 'chrome' },
    { label: 'Chromium', value: 'chromium' },
    { label: 'Brave', value: 'brave' },
    { label: 'Edge', value: 'edge' },
    { label: 'Firefox', value: 'firefox' },
    { label: 'Opera', value: 'opera' },
    { label: 'Vivaldi', value: 'vivaldi' },
    { label: 'Safari', value: 'safari' },
  ];
  return onMac() ? all : all.filter((b) => b.value !== 'safari');
}

/** The options whose words change with the language. */
function options(t: Translate) {
  return {
    format: [
      { label: t('settings.formatAudio'), value: 'mp3' },
      { label: t('settings.formatVideo'), value: 'mp4' },
    ],
    videoQuality: [{ label: t('settings.qualityBest'), value: 'best' }, ...VIDEO_QUALITIES],
    theme: [
      { label: t('settings.themeLight'), value: 'light' },
      { label: t('settings.themeDark'), value: 'dark' },
    ],
    language: LANGUAGE_SETTINGS.map((value) => ({
      value,
      label: value === 'system' ? t('language.system', { name: t(`language.${resolveLanguage('system', systemLanguages())}`) }) : t(`language.${value}`),
    })),
  };
}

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
  const t = useT();
  const choices = options(t);
  const browsers = browserOptions();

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
        <Block title={t('settings.downloads')}>
          <Form.Item label={t('settings.folder')} className="lk-set-folder" required>
            <div className="lk-set-folder-row">
              <Form.Item name="downloadPath" noStyle rules={[{ required: true, message: t('settings.selectFolder') }]}>
                <Input readOnly placeholder={t('settings.folderPlaceholder')} />
              </Form.Item>
              <Button icon={<FolderOpenOutlined />} onClick={controller.browse}>
                {t('settings.browse')}
              </Button>
            </div>
          </Form.Item>
          <div className="lk-set-row">
            <Form.Item label={t('settings.format')} name="preferredFormat" className="lk-w-third">
              <Select options={choices.format} />
            </Form.Item>
            {!isVideo && (
              <>
                <Form.Item label={t('settings.audioFormat')} name="defaultAudioFormat" className="lk-w-third">
                  <Select options={AUDIO_OPTIONS} />
                </Form.Item>
                <Form.Item label={t('settings.mp3Quality')} name="mp3Quality" className="lk-w-third">
                  <Select options={MP3_QUALITY_OPTIONS} disabled={audioFormat !== 'mp3'} />
                </Form.Item>
              </>
            )}
            {isVideo && (
              <Form.Item label={t('settings.videoQuality')} name="preferredQuality" className="lk-w-two-thirds">
                <Select options={choices.videoQuality} />
              </Form.Item>
            )}
          </div>
          <div className="lk-set-row">
            <Form.Item label={t('settings.concurrent')} name="maxConcurrentDownloads">
              <Select options={CONCURRENCY_OPTIONS} style={{ width: 64 }} />
            </Form.Item>
            <LabelledSwitch name="embedThumbnail" label={t('settings.embedCover')} />
            <LabelledSwitch name="embedMetadata" label={t('settings.embedTags')} />
          </div>
          <div className="lk-set-row">
            <LabelledSwitch name="squareCover" label={t('settings.squareCovers')} disabled={isVideo || embedThumbnailOn === false} />
            <LabelledSwitch name="playlistFolders" label={t('settings.playlistFolders')} />
          </div>
        </Block>
        <Block title={t('settings.interface')}>
          <div className="lk-set-row">
            <Form.Item label={t('settings.language')} name="language">
              <Select
                options={choices.language}
                popupMatchSelectWidth={false}
                style={{ minWidth: 120 }}
                onChange={(v: string) => controller.chooseLanguage(v)}
              />
            </Form.Item>
            <Form.Item label={t('settings.theme')} name="theme">
              <Select
                options={choices.theme}
                style={{ width: 92 }}
                onChange={(v: string) => controller.chooseTheme(v)}
              />
            </Form.Item>
            <LabelledSwitch name="notificationsEnabled" label={t('settings.notifications')} />
            <LabelledSwitch name="autoStartDownloads" label={t('settings.autoStart')} />
          </div>
          <div className="lk-set-sub" role="group" aria-label={t('settings.whenToNotify')}>
            <LabelledSwitch name="notifyOnComplete" label={t('settings.notifyComplete')} disabled={notificationsOn === false} />
            <LabelledSwitch name="notifyOnError" label={t('settings.notifyError')} disabled={notificationsOn === false} />
          </div>
        </Block>
        <Block title={t('settings.search')}>
          <div className="lk-set-row">
            <LabelledSwitch name="useBrowserCookiesForSearch" label={t('settings.browserCookies')} />
            <Form.Item label={t('settings.cookieSource')} name="searchCookiesBrowser">
              <Select options={browsers} style={{ width: 140 }} disabled={!cookiesOn} />
            </Form.Item>
          </div>
          <div className="lk-set-row">
            <LabelledSwitch name="useBrowserCookiesForDownloads" label={t('settings.cookiesForDownloads')} />
          </div>
          {cookiesOn && (cookieBrowser === 'safari' && onMac() ? (
            <div className="lk-set-safari">{t('settings.safariNote')}</div>
          ) : (
            <div className="lk-set-cookies-note">{t('settings.cookiesNote')}</div>
          ))}
        </Block>
        {onServer && (
          <Block title={t('settings.phone')}>
            <PhoneBlock />
          </Block>
        )}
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
            <CaretRightOutlined className={advancedOpen ? 'lk-caret lk-caret-open' : 'lk-caret'} /> {t('settings.advanced')}
          </div>
          <div hidden={!advancedOpen} className="lk-set-advanced-body">
            {!onServer && (
              <Form.Item
                label={t('settings.ytdlpPath')}
                name="ytdlpPath"
                extra={t('settings.ytdlpPathExtra')}
              >
                <Input placeholder={t('settings.ytdlpPathPlaceholder')} />
              </Form.Item>
            )}
            <Form.Item
              label={t('settings.proxy')}
              name="proxyUrl"
              rules={[proxyRule]}
              validateTrigger="onBlur"
              extra={t('settings.proxyExtra')}
            >
              <Input placeholder="http://proxy.example.com:8080" />
            </Form.Item>
          </div>
        </section>
      </div>
      <footer className="lk-set-footer">
        <div className="lk-set-footer-buttons">
          <Button size="small" className="lk-cta" icon={<SaveOutlined />} htmlType="submit" loading={saving}>
            {t('settings.save')}
          </Button>
          <Button size="small" onClick={controller.reset}>
            {t('settings.reset')}
          </Button>
        </div>
        <div className="lk-set-footer-info">
          <span className="lk-set-version">{version ? t('settings.version', { version }) : PRODUCT_NAME}</span>
          <Button size="small" type="link" icon={<CloudDownloadOutlined />} loading={checking} onClick={check}>
            {t('settings.checkUpdates')}
          </Button>
        </div>
      </footer>
    </Form>
  );
});
