// The page's wiring: its stores, made into the accessors its controllers are given, and the
// controllers themselves, made once for the page and handed to the views through a context.
// Nothing else reaches into a store from outside a view.
import { createContext, useContext, useState } from 'react';
import { DownloadController, newDownloadId } from '../downloads/downloadController';
import type { DownloadState } from '../downloads/downloadState';
import { QueueController } from '../downloads/queueController';
import { storedAutoStart } from '../downloads/queueRestore';
import { TagEditController } from '../downloads/tagEditController';
import { SearchController } from '../search/searchController';
import { pickServerFolder } from '../server/folderRequest';
import { SettingsController, type SettingsDeps } from '../settings/settingsController';
import { requestCloseSettings } from './appHooks';
import { invoke } from './bridge';
import { useFaceStore } from './face';
import { DownloadEvents, SystemService, VideoService } from './services';
import { useDownloadStore } from './stores/downloadStore';
import { useHistoryStore, type HistoryState } from './stores/historyStore';
import { settingsRecord, useSettingsStore, type SettingsState } from './stores/settingsStore';
import { accessTo, type StateAccess, type WatchedState } from './stores/stateAccess';
import { useThemeStore, type ThemeState } from './stores/themeStore';
import { ToolBootstrap } from './toolBootstrap';
import { WatchedController, type SubscriptionApi } from '../watched/watchedController';

/** The page's state, as its controllers are given it. */
export interface PageState {
  downloads: WatchedState<DownloadState>;
  history: StateAccess<HistoryState>;
  settings: StateAccess<SettingsState>;
  theme: StateAccess<ThemeState>;
  /** Whether the page is served to a browser. */
  onServer: () => boolean;
}

/** The page's stores. */
export function storesOfThePage(): PageState {
  const face = accessTo(useFaceStore);
  return {
    downloads: accessTo(useDownloadStore),
    history: accessTo(useHistoryStore),
    settings: accessTo(useSettingsStore),
    theme: accessTo(useThemeStore),
    onServer: () => face.read().face === 'server',
  };
}

export interface PageControllers {
  state: PageState;
  downloads: DownloadController;
  queue: QueueController;
  search: SearchController;
  settings: SettingsController;
  /** The tag form of ready rows and results. */
  tags: TagEditController;
  tools: ToolBootstrap;
  /** Watched playlists and channels. */
  watched: WatchedController;
  /** A folder chosen by the user: the desktop's dialog, or on a server the page's own picker. */
  chooseFolder: (current: string) => Promise<unknown>;
}

/** The back end's commands for watched playlists and channels. */
export const subscriptionApi: SubscriptionApi = {
  add: (args) => invoke('add_subscription', args),
  list: () => invoke('list_subscriptions'),
  update: (args) => invoke('update_subscription', args),
  remove: (id) => invoke('remove_subscription', { id }),
  check: (id) => invoke('check_subscriptions', id ? { id } : {}),
};

/** What the settings page's controller is given. */
export function settingsDeps(state: PageState): SettingsDeps {
  return {
    load: () => invoke('load_settings'),
    save: (settings) => invoke('save_settings', { settings }),
    // A server has no native dialog: the page lists the server's folders itself.
    selectFolder: (current) => (state.onServer() ? pickServerFolder(current) : invoke('select_folder')),
    stored: () => settingsRecord(state.settings.read()),
    updateStored: (patch) => state.settings.change(() => patch),
    theme: () => state.theme.read().theme,
    setTheme: (theme) => state.theme.change(() => ({ theme })),
    close: requestCloseSettings,
    closeDelayMs: 180,
  };
}

export function createControllers(state: PageState = storesOfThePage()): PageControllers {
  const settings = () => settingsRecord(state.settings.read());
  const downloads = new DownloadController({ video: VideoService, downloads: state.downloads, settings, uuid: newDownloadId });
  const queue = new QueueController({
    video: VideoService,
    system: SystemService,
    events: DownloadEvents,
    downloads: state.downloads,
    history: state.history,
    settings,
    autoStart: () => storedAutoStart(() => invoke('load_settings'), () => state.settings.read().autoStartDownloads),
    onServer: state.onServer,
    // fetched on first use: only a server's page needs it
    chooseServerFolder: () => import('../server/serverFolder').then((m) => m.chooseServerDownloadFolder(state.settings)),
    focusAfterRemoval,
  });
  const folders = settingsDeps(state);
  return {
    state,
    downloads,
    queue,
    search: new SearchController({ searchYouTube: (q, l) => VideoService.searchYouTube(q, l), downloads: state.downloads }),
    settings: new SettingsController(folders),
    tags: new TagEditController({
      video: VideoService,
      downloads: state.downloads,
      settings,
      queueVideo: (video, extra) => downloads.handleDownloadVideo(video, false, extra),
    }),
    watched: new WatchedController({ api: subscriptionApi, settings, refreshQueue: queue.rebuilds.catchUpSoon }),
    chooseFolder: folders.selectFolder,
    tools: new ToolBootstrap({
      'yt-dlp': SystemService.ensureYtdlp,
      deno: SystemService.ensureDeno,
      ffmpeg: SystemService.ensureFfmpeg,
    }),
  };
}

/** Where focus goes when a row leaves: the row after it, else the one before, else the queue's header. */
function focusAfterRemoval(ids: readonly string[], gone: string): void {
  const at = ids.indexOf(gone);
  const next = ids[at + 1] ?? ids[at - 1];
  requestAnimationFrame(() => {
    const row = next ? document.querySelector<HTMLElement>(`.lk-queue-row[data-id="${CSS.escape(next)}"]`) : null;
    (row ?? document.querySelector<HTMLElement>('.lk-section-queue .lk-section-toggle') ?? document.getElementById('lk-main-input'))?.focus();
  });
}

export const ControllersContext = createContext<PageControllers | null>(null);

/** The page's controllers; a part drawn on its own (a test's) makes its own over the page's stores. */
export function useControllers(): PageControllers {
  const given = useContext(ControllersContext);
  const [own] = useState(() => given ?? createControllers());
  return given ?? own;
}
