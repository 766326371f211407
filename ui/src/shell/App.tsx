import { ConfigProvider } from 'antd';
import { lazy, Suspense, useEffect, useMemo, useState } from 'react';
import { MainView } from '../downloads/MainView';
import { EndingNotifier, WindowFocus, sendNotification, showHandedBackNotification } from '../downloads/endingNotifications';
import { PROGRESS_INTERVAL_MS, ProgressBatcher } from '../downloads/progressBatcher';
import { startDailyYtdlpUpdate } from '../settings/dailyYtdlpUpdate';
import { useSetupDialogVisible } from '../settings/useSetupDialogVisible';
import { bindConfirmDialog, startUpdateSchedule, type ConfirmOptions } from '../update/appUpdate';
import { ConfirmHost } from '../update/confirmHostPart';
import { useFolderRequest } from '../server/folderRequest';
import { FolderPicker, prefetchServerParts } from '../server/folderPickerPart';
import { registerAppWorker, takeShare } from '../server/share';
import { listen, onReconnected } from './bridge';
import { learnFace, useFace } from './face';
import { AppLayout } from './AppLayout';
import { requestOpenSettings } from './appHooks';
import { ToolsMissingBar } from '../settings/ToolsMissingBar';
import { toolNoticeText } from '../settings/toolProblems';
import { holdMessages, notify } from './notify';
import { ControllersContext, createControllers, type PageControllers } from './pageControllers';
import { useControllerState } from './stores/controllerStore';
import { useThemeStore } from './stores/themeStore';
import { applyTheme, toolkitTheme } from './theme';
import { watchToolNotices } from './toolBootstrap';
import { t, useLocale } from '../i18n/locale';

// Not part of the first screen: the dialogs load on first use, the message host right after.
const ToolSetupDialog = lazy(() => import('../settings/ToolSetupDialog'));
const MessageHost = lazy(() => import('./MessageHost'));

// Messages said while the message module loads are shown when it is there.
holdMessages();

/** The message module, loaded once the first screen is up; messages said before then wait. */
function MessageBinder() {
  const [load, setLoad] = useState(false);
  useEffect(() => {
    const timer = setTimeout(() => setLoad(true), 0);
    return () => clearTimeout(timer);
  }, []);
  return load ? (
    <Suspense fallback={null}>
      <MessageHost />
    </Suspense>
  ) : null;
}

/** Update offers: the confirmation dialog's module (fetched while the page is idle, else with the first offer) is drawn with the first offer. */
function ConfirmBinder() {
  const [used, setUsed] = useState(false);
  // Offers made before the dialog's module is there; it takes them when it binds itself.
  const [waiting] = useState<ConfirmOptions[]>(() => []);
  useEffect(() => {
    bindConfirmDialog((o) => {
      waiting.push(o);
      setUsed(true);
    });
    return () => bindConfirmDialog(null);
  }, [waiting]);
  return used ? (
    <Suspense fallback={null}>
      <ConfirmHost waiting={waiting} />
    </Suspense>
  ) : null;
}

/** A server's folder picker: its module is fetched with the first request, then kept. */
function FolderPickerBinder() {
  const onServer = useFace() === 'server';
  useEffect(() => {
    if (onServer) prefetchServerParts();
  }, [onServer]);
  const asked = useFolderRequest((s) => s.request !== null);
  const [used, setUsed] = useState(false);
  if (asked && !used) setUsed(true);
  return used ? (
    <Suspense fallback={null}>
      <FolderPicker />
    </Suspense>
  ) : null;
}

function Startup({ controllers }: { controllers: PageControllers }) {
  const { queue, settings, state, downloads, tools: bootstrap } = controllers;
  const theme = useThemeStore((s) => s.theme);
  const snapshot = useControllerState(bootstrap);

  // Theme, at start and at every change.
  useEffect(() => applyTheme(theme), [theme]);

  // Download events, one listener per event, progress batched to ten updates a second; endings told on the desktop
  // while the window is not in front.
  useEffect(() => {
    const batcher = new ProgressBatcher(queue.applyProgress, undefined, undefined, {
      minIntervalMs: PROGRESS_INTERVAL_MS,
    });
    const focus = new WindowFocus().start();
    const notifier = new EndingNotifier({
      send: sendNotification,
      settings: () => state.settings.read(),
      focused: focus.focused,
    });
    const stopEvents = queue.listen(batcher, (e) => notifier.add(e));
    let unlistenShown: (() => void) | null = null;
    let stopped = false;
    void listen('shell.notification', showHandedBackNotification).then((un) => {
      if (stopped) un();
      else unlistenShown = un;
    });
    return () => {
      stopped = true;
      unlistenShown?.();
      stopEvents();
      batcher.dispose();
      notifier.dispose();
      focus.stop();
    };
  }, [queue, state]);

  // Where the page runs (window, dev host or server), asked once; and after a lost connection,
  // the queue rebuilt from the back end, since its events did not reach the page meanwhile.
  useEffect(() => {
    void learnFace();
    return onReconnected(() => {
      void learnFace();
      queue.rebuilds.again();
      // The server may have come back with other settings (another downloads folder, say).
      settings.adoptFile().catch(() => undefined);
    });
  }, [queue, settings]);

  // A server's page installed as an app keeps its own files with a service worker.
  const face = useFace();
  useEffect(() => {
    if (face === 'server') void registerAppWorker();
  }, [face]);

  // A link shared to a server's page from a phone (its share address): queued with the server's
  // settings once they are here, as a pasted link would be.
  useEffect(() => {
    const share = takeShare(window.location, window.history);
    if (!share) return;
    const link = share.link;
    if (!link) {
      notify.warning(t('share.noLink'), { key: 'share' });
      return;
    }
    void settings
      .adoptFile()
      .catch(() => undefined)
      .then(() => downloads.takeOutsideLinks(link));
  }, [downloads, settings]);

  // Rows queued with auto-start off live in the page alone: back from local storage, and kept there.
  useEffect(() => queue.keepReadyRows(), [queue]);

  // The back end's settings file is the authority once it answers.
  useEffect(() => {
    let cancelled = false;
    settings.adoptFile(() => !cancelled).catch((err) => {
      if (!cancelled) console.error('load_settings failed at startup:', err);
    });
    return () => {
      cancelled = true;
    };
  }, [settings]);

  // Tools, and what the back end says about how it found them.
  useEffect(() => {
    void bootstrap.start();
  }, [bootstrap]);
  useEffect(() => watchToolNotices(bootstrap, (text) => notify.warning(toolNoticeText(text), { duration: 8 })), [bootstrap]);

  // Daily yt-dlp update and application update checks, and the queue the
  // back end keeps, once yt-dlp is ready.
  useEffect(() => {
    if (!snapshot.coreReady) return;
    queue.rebuilds.once();
    const stopDaily = startDailyYtdlpUpdate();
    const stopSchedule = startUpdateSchedule();
    return () => {
      stopDaily();
      stopSchedule();
    };
  }, [snapshot.coreReady, queue]);

  return null;
}

export function App() {
  const theme = useThemeStore((s) => s.theme);
  const customConfig = useThemeStore((s) => s.customConfig);
  const [controllers] = useState(createControllers);
  const bootstrap = controllers.tools;
  const snapshot = useControllerState(bootstrap);
  const themeConfig = useMemo(() => toolkitTheme(theme, customConfig), [theme, customConfig]);
  const toolkitLocale = useLocale((s) => s.toolkit);
  const setupVisible = useSetupDialogVisible(snapshot.overall);
  // Closed with tools missing, the dialog stays away; a bar over the main view says what is
  // missing instead, with Retry and Settings. A set-up that succeeds forgets the closing.
  const [setupClosed, setSetupClosed] = useState(false);
  const [overallSeen, setOverallSeen] = useState(snapshot.overall);
  if (overallSeen !== snapshot.overall) {
    setOverallSeen(snapshot.overall);
    if (snapshot.overall === 'ready') setSetupClosed(false);
  }
  const setupOpen = setupVisible && !setupClosed;
  // The dialog's module is loaded the first time it shows, then kept.
  const [setupUsed, setSetupUsed] = useState(false);
  if (setupOpen && !setupUsed) setSetupUsed(true);
  const openSettingsForTools = () => {
    setSetupClosed(true);
    requestOpenSettings({ advanced: true });
  };

  return (
    <ConfigProvider theme={themeConfig} locale={toolkitLocale}>
      <ControllersContext.Provider value={controllers}>
      <div className="lk-app">
        <MessageBinder />
        <ConfirmBinder />
        <FolderPickerBinder />
        <Startup controllers={controllers} />
        <AppLayout
          banner={setupClosed && snapshot.overall !== 'ready' ? <ToolsMissingBar snapshot={snapshot} onRetry={() => void bootstrap.retry()} onSettings={openSettingsForTools} /> : null}
        >
          <MainView enabled={snapshot.overall === 'ready'} />
        </AppLayout>
        {setupUsed && (
          <Suspense fallback={null}>
            <ToolSetupDialog
              open={setupOpen}
              snapshot={snapshot}
              onRetry={bootstrap.retry}
              onClose={() => setSetupClosed(true)}
              onSettings={openSettingsForTools}
            />
          </Suspense>
        )}
      </div>
      </ControllersContext.Provider>
    </ConfigProvider>
  );
}
