import {
  CloudDownloadOutlined,
  DownloadOutlined,
  EyeOutlined,
  HistoryOutlined,
  MoonOutlined,
  SettingOutlined,
  SunOutlined,
} from '@ant-design/icons';
import { Badge, Button } from 'antd';
import { startTransition, Suspense, useEffect, useState, type ReactNode } from 'react';
import { loadPlaylistModal } from '../downloads/MainView';
import { loadConfirmHost } from '../update/confirmHostPart';
import { ConnectionBanner } from './ConnectionBanner';
import { countsText } from '../downloads/queueState';
import { LiveRegion } from './announce';
import { CLOSE_SETTINGS_EVENT, OPEN_SETTINGS_EVENT, useAppVersion, useManualUpdateCheck } from './appHooks';
import { lazyPart } from './lazyPart';
import { useDownloadStore } from './stores/downloadStore';
import { useControllerState } from './stores/controllerStore';
import { useControllers } from './pageControllers';
import { useHistoryStore } from './stores/historyStore';
import { useThemeStore } from './stores/themeStore';
import { Tip } from './Tip';
import { PRODUCT_NAME, t as translate, useT } from '../i18n/locale';

// Not part of the first screen: fetched once the page is idle, drawn on first use.
const historyDrawer = lazyPart(() => import('../downloads/HistoryDrawer'));
const settingsDrawer = lazyPart(() => import('../settings/SettingsDrawer'));
const watchedDrawer = lazyPart(() => import('../watched/WatchedDrawer'));
const HistoryDrawer = historyDrawer.Part;
const WatchedDrawer = watchedDrawer.Part;
const SettingsDrawer = settingsDrawer.Part;

/** Fetches the parts the first screen left out, after start-up, when the page has nothing to do. */
export function prefetchLaterParts(loaders: Array<() => Promise<unknown>>, delayMs = 1500): () => void {
  let idle: number | null = null;
  const timer = setTimeout(() => {
    const run = () => {
      for (const load of loaders) void load().catch(() => undefined);
    };
    if (typeof requestIdleCallback === 'function') idle = requestIdleCallback(run, { timeout: 3000 });
    else run();
  }, delayMs);
  return () => {
    clearTimeout(timer);
    if (idle !== null && typeof cancelIdleCallback === 'function') cancelIdleCallback(idle);
  };
}

export function BrandMark({ size = 18 }: { size?: number }) {
  return (
    <span className="lk-brand-mark" style={{ width: size, height: size }} aria-hidden="true">
      <span />
      <span />
      <span />
    </span>
  );
}

/** Brings the download queue into view (the header's active-downloads button). */
export function showQueue(): void {
  const queue = document.querySelector('.lk-section-queue');
  queue?.scrollIntoView({ block: 'start', behavior: 'smooth' });
  queue?.querySelector<HTMLElement>('.lk-section-toggle')?.focus({ preventScroll: true });
}

/** The header's counts: "2 downloading · 3 queued". */
export function activeDownloadsTitle(downloading: number, queued = 0): string {
  return countsText({ downloading, queued }, translate);
}

function Header({ onHistory, onSettings, onWatched }: { onHistory: () => void; onSettings: () => void; onWatched: () => void }) {
  const active = useDownloadStore((s) => s.activeDownloads);
  const queued = useDownloadStore((s) => s.queuedDownloads);
  const t = useT();
  const counts = countsText({ downloading: active, queued }, t);
  const historyCount = useHistoryStore((s) => s.history.length);
  const watchedCount = useControllerState(useControllers().watched).items.length;
  const theme = useThemeStore((s) => s.theme);
  const toggleTheme = useThemeStore((s) => s.toggleTheme);
  const switchLabel = t(theme === 'dark' ? 'header.switchToLight' : 'header.switchToDark');

  return (
    <header className="lk-header">
      <div className="lk-brand">
        <BrandMark />
        <span className="lk-brand-name">{PRODUCT_NAME}</span>
      </div>
      <div className="lk-header-actions">
        {counts && (
          <Button type="text" size="small" className="lk-active-downloads" title={counts} aria-label={counts} icon={<DownloadOutlined />} onClick={showQueue}>
            <span className="lk-counts-text">{counts}</span>
          </Button>
        )}
        <Tip title={switchLabel}>
          <button type="button" className="lk-theme-switch" aria-label={switchLabel} onClick={toggleTheme} data-theme-now={theme}>
            <SunOutlined className="lk-theme-sun" />
            <MoonOutlined className="lk-theme-moon" />
          </button>
        </Tip>
        <Badge count={watchedCount} overflowCount={99} size="small" className="lk-watched-badge">
          <Button
            type="text"
            size="small"
            className="lk-header-labelled lk-watched-button"
            icon={<EyeOutlined />}
            title={t('header.watchedLabel', { count: watchedCount })}
            aria-label={t('header.watchedLabel', { count: watchedCount })}
            onClick={onWatched}
          >
            {t('header.watched')}
          </Button>
        </Badge>
        <Badge count={historyCount} overflowCount={99} size="small" className="lk-history-badge">
          <Button type="text" size="small" className="lk-header-labelled" icon={<HistoryOutlined />} title={t('header.history')} aria-label={t('header.history')} onClick={onHistory}>
            {t('header.history')}
          </Button>
        </Badge>
        <Button type="text" size="small" className="lk-header-labelled" icon={<SettingOutlined />} title={t('header.settings')} aria-label={t('header.settings')} onClick={onSettings}>
          {t('header.settings')}
        </Button>
      </div>
    </header>
  );
}

function VersionPill() {
  const version = useAppVersion();
  const [checking, check] = useManualUpdateCheck();
  const t = useT();
  return (
    <div className="lk-version-pill">
      <span className="lk-version-text">{version ? t('header.version', { version }) : PRODUCT_NAME}</span>
      <Tip title={t('header.checkUpdates')} placement="left">
        <Button
          type="text"
          size="small"
          className="lk-version-check"
          icon={<CloudDownloadOutlined />}
          loading={checking}
          aria-label={t('header.checkUpdates')}
          onClick={check}
        />
      </Tip>
    </div>
  );
}

export function AppLayout({ children, banner }: { children: ReactNode; banner?: ReactNode }) {
  const [historyOpen, setHistoryOpen] = useState(false);
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [settingsMounted, setSettingsMounted] = useState(false);
  const [historyMounted, setHistoryMounted] = useState(false);
  const [watchedOpen, setWatchedOpen] = useState(false);
  const [watchedMounted, setWatchedMounted] = useState(false);

  // The settings drawer is also drawn, closed, once its module is here: its first opening then
  // only shows it. Drawn in a transition, which gives way to whatever the user does meanwhile.
  useEffect(() => {
    const drawSettings = () => settingsDrawer.load().then(() => startTransition(() => setSettingsMounted(true)));
    return prefetchLaterParts([drawSettings, historyDrawer.load, loadPlaylistModal, loadConfirmHost]);
  }, []);

  useEffect(() => {
    const close = () => setSettingsOpen(false);
    const open = () => {
      setSettingsMounted(true);
      setSettingsOpen(true);
    };
    window.addEventListener(CLOSE_SETTINGS_EVENT, close);
    window.addEventListener(OPEN_SETTINGS_EVENT, open);
    return () => {
      window.removeEventListener(CLOSE_SETTINGS_EVENT, close);
      window.removeEventListener(OPEN_SETTINGS_EVENT, open);
    };
  }, []);

  return (
    <div className="lk-layout">
      <Header
        onHistory={() => {
          setHistoryMounted(true);
          setHistoryOpen(true);
        }}
        onSettings={() => {
          setSettingsMounted(true);
          setSettingsOpen(true);
        }}
        onWatched={() => {
          setWatchedMounted(true);
          setWatchedOpen(true);
        }}
      />
      <ConnectionBanner />
      <LiveRegion />
      {banner}
      <main className="lk-content">{children}</main>
      <VersionPill />
      {historyMounted && (
        <Suspense fallback={null}>
          <HistoryDrawer open={historyOpen} onClose={() => setHistoryOpen(false)} />
        </Suspense>
      )}
      {watchedMounted && (
        <Suspense fallback={null}>
          <WatchedDrawer open={watchedOpen} onClose={() => setWatchedOpen(false)} />
        </Suspense>
      )}
      {settingsMounted && (
        <Suspense fallback={null}>
          <SettingsDrawer open={settingsOpen} onClose={() => setSettingsOpen(false)} />
        </Suspense>
      )}
    </div>
  );
}
