// What the five download events do to the queue and the history.
import type { DownloadEventHandlers } from '../shell/services';
import { useDownloadStore } from '../shell/stores/downloadStore';
import { useHistoryStore } from '../shell/stores/historyStore';
import type { Ending } from './endingNotifications';
import type { ProgressBatcher } from './progressBatcher';

/**
 * `onEnding` hears of each completed or failed download (for desktop notifications);
 * `onUnknown` of each event about a download the page does not show (one started from another
 * page of the same server, say).
 */
export function makeDownloadEventHandlers(
  batcher: Pick<ProgressBatcher, 'push'>,
  onEnding: (e: Ending) => void = () => undefined,
  onUnknown: (id: string) => void = () => undefined,
): Required<DownloadEventHandlers> {
  const store = () => useDownloadStore.getState();
  const titleOf = (id: string, fallback: string) => store().getDownloadById(id)?.title || fallback;
  const known = (id: string) => {
    if (store().getDownloadById(id)) return true;
    onUnknown(id);
    return false;
  };
  return {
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
        store().updateDownload(p.id, { status: 'completed', progress: 100, filePath: p.path, stage: undefined });
        const item = store().getDownloadById(p.id);
        if (item) useHistoryStore.getState().addToHistory({ ...item, completedAt: new Date() });
      }
      onEnding({ kind: 'complete', title: titleOf(p.id, p.filename || p.path), path: p.path });
    },
    onError: (p) => {
      if (known(p.id)) store().updateDownload(p.id, { status: 'failed', error: p.error, stage: undefined });
      onEnding({ kind: 'failed', title: titleOf(p.id, 'A download'), error: p.error });
    },
    onCancelled: (p) => {
      if (!known(p.id)) return;
      store().updateDownload(p.id, { status: 'cancelled', stage: undefined });
    },
    onSkipped: (p) => {
      if (!known(p.id)) return;
      store().updateDownload(p.id, { status: 'skipped', progress: 100, filePath: p.path, stage: undefined });
    },
  };
}
