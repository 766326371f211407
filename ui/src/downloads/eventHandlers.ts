// What the download events do to the queue and the history.
import { announce } from '../shell/announce';
import type { DownloadEventHandlers } from '../shell/services';
import { addToHistory, type HistoryState } from '../shell/stores/historyStore';
import type { StateAccess } from '../shell/stores/stateAccess';
import type { DownloadItem } from '../shell/types';
import { downloadById, markStarted, updateDownload, type DownloadState } from './downloadState';
import type { Ending } from './endingNotifications';
import { failureSentence } from './failureText';
import type { ProgressBatcher } from './progressBatcher';

/** The state the download events change. */
export interface EventState {
  downloads: StateAccess<DownloadState>;
  history: StateAccess<HistoryState>;
}

/**
 * `onEnding` hears of each completed or failed download (for desktop notifications);
 * `onUnknown` of each event about a download the page does not show (one started from another
 * page of the same server, say).
 */
export function makeDownloadEventHandlers(
  state: EventState,
  batcher: Pick<ProgressBatcher, 'push'>,
  onEnding: (e: Ending) => void = () => undefined,
  onUnknown: (id: string) => void = () => undefined,
): Required<DownloadEventHandlers> {
  const { downloads } = state;
  const row = (id: string) => downloadById(downloads.read(), id);
  const titleOf = (id: string, fallback: string) => row(id)?.title || fallback;
  const known = (id: string) => {
    if (row(id)) return true;
    onUnknown(id);
    return false;
  };
  const patch = (id: string, p: Partial<DownloadItem>) => downloads.change((s) => updateDownload(s, id, p));
  return {
    onStarted: (p) => {
      if (!known(p.id)) return;
      const recovery = typeof p.recovery === 'string' && p.recovery.trim() ? p.recovery.trim() : undefined;
      downloads.change((s) => markStarted(s, p.id, recovery));
      announce(`Downloading ${titleOf(p.id, 'a video')}${recovery ? ` (${recovery})` : ''}`);
    },
    onProgress: (p) => {
      if (!known(p.id)) return;
      batcher.push(p.id, {
        progress: p.progress,
        speed: p.speed ? p.speed : undefined,
        eta: p.eta ? p.eta : undefined,
        stage: p.stage ?? undefined,
      });
    },
    onComplete: (p) => {
      if (known(p.id)) {
        patch(p.id, { status: 'completed', progress: 100, filePath: p.path, stage: undefined });
        const item = row(p.id);
        if (item) state.history.change((h) => addToHistory(h, { ...item, completedAt: new Date() }));
        announce(`Done: ${titleOf(p.id, p.filename)}`);
      }
      onEnding({ kind: 'complete', title: titleOf(p.id, p.filename || p.path), path: p.path });
    },
    onError: (p) => {
      const failure: Partial<DownloadItem> = {
        status: 'failed',
        error: p.error,
        errorKind: p.errorKind,
        errorHint: typeof p.errorHint === 'string' && p.errorHint.trim() ? p.errorHint.trim() : undefined,
        stage: undefined,
        speed: undefined,
        eta: undefined,
      };
      if (known(p.id)) {
        patch(p.id, failure);
        announce(`Failed: ${titleOf(p.id, 'a download')}. ${failureSentence({ errorHint: failure.errorHint, error: p.error })}`);
      }
      onEnding({ kind: 'failed', title: titleOf(p.id, 'A download'), error: failure.errorHint ?? p.error });
    },
    onCancelled: (p) => {
      if (!known(p.id)) return;
      patch(p.id, { status: 'cancelled', stage: undefined, speed: undefined, eta: undefined });
      announce(`Cancelled: ${titleOf(p.id, 'a download')}`);
    },
    onSkipped: (p) => {
      if (!known(p.id)) return;
      patch(p.id, { status: 'skipped', progress: 100, filePath: p.path, stage: undefined });
      announce(`Already in the folder: ${titleOf(p.id, 'a video')}`);
    },
  };
}
