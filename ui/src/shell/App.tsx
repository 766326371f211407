import { App as AntApp, ConfigProvider } from 'antd';
import { useEffect, useMemo, useRef } from 'react';
import { MainView } from '../downloads/MainView';
import { makeDownloadEventHandlers } from '../downloads/eventHandlers';
import { restoreQueueOnce } from '../downloads/queueRestore';
import { ProgressBatcher } from '../downloads/progressBatcher';
import { startDailyYtdlpUpdate } from '../settings/dailyYtdlpUpdate';
import { ToolSetupDialog } from '../settings/ToolSetupDialog';
import { bindConfirmDialog, startUpdateSchedule } from '../update/appUpdate';
import { invoke } from './bridge';
import { AppLayout } from './AppLayout';
import { bindMessageSink } from './notify';
import { DownloadEvents, SystemService } from './services';
import { useControllerState } from './stores/controllerStore';
import { useDownloadStore } from './stores/downloadStore';
import { coerceSettings, useSettingsStore } from './stores/settingsStore';
import { useThemeStore } from './stores/themeStore';
import { applyTheme, toolkitTheme } from './theme';
import { ToolBootstrap } from './toolBootstrap';

/** Binds the toolkit's message API to the page's `notify` functions. */
function MessageBinder() {
  const { message, modal } = AntApp.useApp();
  useEffect(() => {
    bindConfirmDialog((o) => {
      modal.confirm({
        title: o.title,
        content: <div className="lk-update-notes">{o.content}</div>,
        okText: o.okText,
        cancelText: o.cancelText,
        onOk: o.onOk,
        afterClose: o.afterClose,
      });
    });
    return () => bindConfirmDialog(null);
  }, [modal]);
  useEffect(() => {
    bindMessageSink({
      open: ({ type, content, key, duration }) => {
        void message.open({ type, content, key, duration });
      },
      destroy: (key) => message.destroy(key),
    });
    return () => bindMessageSink(null);
  }, [message]);
  return null;
}

function useBootstrap(): ToolBootstrap {
  const ref = useRef<ToolBootstrap | null>(null);
  ref.current ??= new ToolBootstrap({
    'yt-dlp': SystemService.ensureYtdlp,
    deno: SystemService.ensureDeno,
    ffmpeg: SystemService.ensureFfmpeg,
  });
  return ref.current;
}

function Startup({ bootstrap }: { bootstrap: ToolBootstrap }) {
  const theme = useThemeStore((s) => s.theme);
  const snapshot = useControllerState(bootstrap);

  // Theme, at start and at every change.
  useEffect(() => applyTheme(theme), [theme]);

  // Download events, one listener per event, batched progress.
  useEffect(() => {
    const batcher = new ProgressBatcher((patches) => useDownloadStore.getState().applyProgressPatches(patches));
    void DownloadEvents.initializeAllListeners(makeDownloadEventHandlers(batcher));
    return () => {
      DownloadEvents.cleanup();
      batcher.dispose();
    };
  }, []);

  // The back end's settings file is the authority once it answers.
  useEffect(() => {
    let cancelled = false;
    invoke('load_settings')
      .then((s) => {
        if (!cancelled) useSettingsStore.getState().updateSettings(coerceSettings(s));
      })
      .catch((err) => {
        if (!cancelled) console.error('load_settings failed at startup:', err);
      });
    return () => {
      cancelled = true;
    };
  }, []);

  // Tools.
  useEffect(() => {
    void bootstrap.start();
  }, [bootstrap]);

  // Daily yt-dlp update and application update checks, and the queue the
  // back end keeps, once yt-dlp is ready.
  useEffect(() => {
    if (!snapshot.coreReady) return;
    restoreQueueOnce();
    const stopDaily = startDailyYtdlpUpdate();
    const stopSchedule = startUpdateSchedule();
    return () => {
      stopDaily();
      stopSchedule();
    };
  }, [snapshot.coreReady]);

  return null;
}

export function App() {
  const theme = useThemeStore((s) => s.theme);
  const customConfig = useThemeStore((s) => s.customConfig);
  const bootstrap = useBootstrap();
  const snapshot = useControllerState(bootstrap);
  const themeConfig = useMemo(() => toolkitTheme(theme, customConfig), [theme, customConfig]);

  return (
    <ConfigProvider theme={themeConfig}>
      <AntApp message={{ top: 58, maxCount: 6 }} className="lk-app">
        <MessageBinder />
        <Startup bootstrap={bootstrap} />
        <AppLayout>
          <MainView enabled={snapshot.overall === 'ready'} />
        </AppLayout>
        <ToolSetupDialog snapshot={snapshot} onRetry={bootstrap.retry} />
      </AntApp>
    </ConfigProvider>
  );
}
