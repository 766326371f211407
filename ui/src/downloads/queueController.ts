// What the queue's rows, its header and the history offer the user: start, resume, cancel,
// remove, clear, open a finished file or its folder. Views call these; the controller reaches
// the back end and the page's state only through what it is given.
import { announce } from '../shell/announce';
import { failureMessage } from '../shell/errorText';
import { notify } from '../shell/notify';
import type { DownloadEventRegistry, SystemService, VideoService } from '../shell/services';
import { clearHistory, removeFromHistory, type HistoryState } from '../shell/stores/historyStore';
import type { Settings } from '../shell/stores/settingsStore';
import type { StateAccess, WatchedState } from '../shell/stores/stateAccess';
import type { DownloadItem } from '../shell/types';
import { applyProgressPatches, dropRows, visibleQueueIds, type DownloadState, type ProgressPatch } from './downloadState';
import { makeDownloadEventHandlers } from './eventHandlers';
import type { Ending } from './endingNotifications';
import type { ProgressBatcher } from './progressBatcher';
import { cancelAll, clearFinished } from './queueActions';
import { QueueRebuilds, removeStoredDownload, resumeAll, resumeDownload, type QueueDeps } from './queueRestore';
import { keepReadyRows, restoreReadyRows, startAllReady, startReady, type ReadyDeps } from './readyQueue';
import { t } from '../i18n/locale';

export interface QueueControllerDeps {
  video: Pick<typeof VideoService, 'startDownload' | 'startDownloads' | 'cancelDownload' | 'getDownloads' | 'resumeDownload' | 'removeDownload'>;
  system: Pick<typeof SystemService, 'openFile' | 'openFolder'>;
  /** The back end's download events. */
  events: Pick<DownloadEventRegistry, 'initializeAllListeners' | 'cleanup'>;
  downloads: WatchedState<DownloadState>;
  history: StateAccess<HistoryState>;
  settings: () => Settings;
  /** Whether interrupted downloads resume by themselves when the queue is rebuilt. */
  autoStart: () => Promise<boolean>;
  /** Whether the page is served to a browser (no desktop to open files on; the queue is shared). */
  onServer: () => boolean;
  /** A server's page chooses its download folder with the page's own picker. */
  chooseServerFolder: () => Promise<void>;
  /** Where focus goes when a row with focus was removed (`ids`: the rows before). */
  focusAfterRemoval?: (ids: readonly string[], gone: string) => void;
}

export class QueueController {
  readonly rebuilds: QueueRebuilds;
  private readonly queueDeps: QueueDeps;
  private readonly readyDeps: ReadyDeps;

  constructor(private readonly deps: QueueControllerDeps) {
    this.queueDeps = { video: deps.video, downloads: deps.downloads, history: deps.history, autoStart: deps.autoStart, showCompleted: deps.onServer };
    this.readyDeps = { video: deps.video, downloads: deps.downloads, settings: deps.settings };
    this.rebuilds = new QueueRebuilds(this.queueDeps);
  }

  /**
   * Follows the download events, one listener per event, progress through `batcher`; `onEnding`
   * hears of each completed or failed download. Returns the function that stops it.
   */
  listen(batcher: Pick<ProgressBatcher, 'push'>, onEnding?: (e: Ending) => void): () => void {
    void this.deps.events.initializeAllListeners(makeDownloadEventHandlers(this.deps, batcher, onEnding, this.rebuilds.catchUpSoon));
    return () => this.deps.events.cleanup();
  }

  /** Progress reports gathered by the batcher, applied in one change. */
  applyProgress = (patches: ReadonlyMap<string, ProgressPatch>): void => {
    this.deps.downloads.change((s) => applyProgressPatches(s, patches));
  };

  /** Rows queued with auto-start off: back from local storage, and kept there. Returns the function that stops keeping them. */
  keepReadyRows = (storage?: Storage | null): (() => void) => {
    restoreReadyRows(this.deps.downloads, storage);
    return keepReadyRows(this.deps.downloads, this.deps.settings, storage);
  };

  startReady = (id: string): Promise<void> => startReady(id, this.readyDeps);

  startAllReady = (): Promise<void> => startAllReady(this.readyDeps);

  resume = (id: string): Promise<void> => resumeDownload(id, this.queueDeps);

  /** Resumes every interrupted download, oldest first. */
  resumeAll = (): Promise<void> => resumeAll(this.queueDeps);

  /** Asks the back end to cancel; a refusal is told. */
  cancel = async (id: string, title: string): Promise<boolean> => {
    try {
      await this.deps.video.cancelDownload(id);
      return true;
    } catch (err) {
      notify.error(failureMessage(t('queue.cancelFailed', { title }), err), { key: `cancel-${id}` });
      return false;
    }
  };

  cancelAll = (): Promise<void> => cancelAll({ downloads: this.deps.downloads, cancel: (id) => this.deps.video.cancelDownload(id) });

  clearFinished = (): Promise<void> =>
    clearFinished({
      downloads: this.deps.downloads,
      cancel: (id) => this.deps.video.cancelDownload(id),
      remove: (id) => removeStoredDownload(id, this.queueDeps),
      onServer: this.deps.onServer,
    });

  /**
   * Removes the item (in the back end too) and every search result for its URL, so the row goes
   * away; a removal the back end refuses is told, and the row stays. `hadFocus`: the row held the
   * focus, which goes to its neighbour.
   */
  remove = async (item: Pick<DownloadItem, 'id' | 'url' | 'status' | 'title'>, hadFocus = false): Promise<void> => {
    // A ready row was never sent to the back end.
    if (item.status !== 'ready') {
      try {
        await removeStoredDownload(item.id, this.queueDeps);
      } catch (err) {
        notify.error(failureMessage(t('queue.removeFailed', { title: item.title }), err), { key: `remove-${item.id}` });
        return;
      }
    }
    const ids = hadFocus ? visibleQueueIds(this.deps.downloads.read()) : [];
    this.deps.downloads.change((s) => dropRows(s, [item.id]));
    announce(t('queue.removed', { title: item.title }));
    if (hadFocus) this.deps.focusAfterRemoval?.(ids, item.id);
  };

  openFile = async (path: string, title: string): Promise<void> => {
    try {
      await this.deps.system.openFile(path);
    } catch (err) {
      notify.error(failureMessage(t('queue.openFailed', { title }), err), { key: `open-${path}` });
    }
  };

  showInFolder = async (path: string, title: string): Promise<void> => {
    try {
      await this.deps.system.openFolder(path);
    } catch (err) {
      notify.error(failureMessage(t('queue.showFailed', { title }), err), { key: `open-${path}` });
    }
  };

  /** The download folder: opened on the desktop, or on a server chosen with the page's picker. */
  openDownloadFolder = (): void => {
    if (this.deps.onServer()) {
      void this.deps.chooseServerFolder();
      return;
    }
    this.deps.system
      .openFolder(this.deps.settings().downloadPath)
      .catch((err) => notify.error(failureMessage(t('queue.openFolderFailed'), err), { key: 'open-folder' }));
  };

  /** A history entry's folder; a failure is quiet (the file may be gone). */
  revealHistoryItem = (path: string): void => {
    this.deps.system.openFolder(path).catch(() => undefined);
  };

  removeFromHistory = (id: string): void => this.deps.history.change((s) => removeFromHistory(s, id));

  clearHistory = (): void => this.deps.history.change(clearHistory);
}
