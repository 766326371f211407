// What the download events do to the queue and the history.
import { announce } from '../shell/announce';
import type { DownloadEventHandlers } from '../shell/services';
import { addToHistory, type HistoryState } from '../shell/stores/historyStore';
import type { StateAccess } from '../shell/stores/stateAccess';
import type { DownloadItem } from '../shell/types';
import { downloadById, markStarted, updateDownload, type DownloadState } from './downloadState';
import type { Ending } from './endingNotifications';
import { failureSentence, recoveryText } from './failureText';
import type { ProgressBatcher } from './progressBatcher';
import { t } from '../i18n/locale';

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
      announce(recovery ? t('say.downloadingWith', { title: titleOf(p.id, t('say.aVideo')), recovery: recoveryText(recovery) }) : t('say.downloading', { title: titleOf(p.id, t('say.aVideo')) }));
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
        announce(t('say.done', { title: titleOf(p.id, p.filename) }));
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
        announce(t('say.failed', { title: titleOf(p.id, t('say.aDownload')), sentence: failureSentence({ errorHint: failure.errorHint, errorKind: failure.errorKind, error: p.error }) }));
      }
      onEnding({ kind: 'failed', title: titleOf(p.id, t('say.aDownloadCapital')), error: failureSentence({ errorHint: failure.errorHint, errorKind: failure.errorKind, error: p.error }) });
    },
    onCancelled: (p) => {
      if (!known(p.id)) return;
      patch(p.id, { status: 'cancelled', stage: undefined, speed: undefined, eta: undefined });
      announce(t('say.cancelled', { title: titleOf(p.id, t('say.aDownload')) }));
    },
    onSkipped: (p) => {
      if (!known(p.id)) return;
      patch(p.id, { status: 'skipped', progress: 100, filePath: p.path, stage: undefined });
      announce(t('say.skipped', { title: titleOf(p.id, t('say.aVideo')) }));
    },
  };
}
