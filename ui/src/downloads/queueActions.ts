// The queue header's actions over many rows: Cancel all and Clear finished. Each sends its
// calls a bounded number at a time and tells the user once what failed.
import { announce } from '../shell/announce';
import { errorText, plainError } from '../shell/errorText';
import { notify } from '../shell/notify';
import type { StateAccess } from '../shell/stores/stateAccess';
import { runBounded } from './batchQueue';
import { dropRows, type DownloadState } from './downloadState';
import { idsWhere, isClearable, isDone } from './queueState';
import { t } from '../i18n/locale';

const CALLS_IN_FLIGHT = 8;
export const QUEUE_ACTION_KEY = 'queue-action';

export interface ActionDeps {
  downloads: StateAccess<DownloadState>;
  cancel: (id: string) => Promise<unknown>;
  remove: (id: string) => Promise<void>;
  onServer: () => boolean;
}

/** "Couldn't cancel 2 downloads: <the first reason>". */
export function failedManyText(verb: 'cancel' | 'clear', failed: number, firstError: string): string {
  return t(verb === 'cancel' ? 'queue.cancelManyFailed' : 'queue.clearManyFailed', { count: failed, error: firstError });
}

/** Cancels every queued and running download, the queued ones first (so none starts meanwhile). */
export async function cancelAll(deps: Pick<ActionDeps, 'downloads' | 'cancel'>): Promise<void> {
  const s = deps.downloads.read();
  const queued = idsWhere(s, (st) => st === 'pending');
  const running = idsWhere(s, (st) => st === 'downloading');
  let failed = 0;
  let firstError = '';
  await runBounded([...queued, ...running], CALLS_IN_FLIGHT, async (id) => {
    try {
      await deps.cancel(id);
    } catch (err) {
      failed++;
      firstError ||= plainError(err);
    }
  });
  if (failed) notify.error(failedManyText('cancel', failed, firstError), { key: QUEUE_ACTION_KEY });
  else announce(t('queue.cancelledMany', { count: queued.length + running.length }));
}

/**
 * Clears the ended rows: completed, skipped, cancelled and failed. The back end forgets the
 * failed and cancelled ones (and their partial files), which would otherwise come back with the
 * queue after a restart; on a server, where every browser shares the queue, the finished ones too.
 * A row whose removal the back end refused stays, and the user is told.
 */
export async function clearFinished(deps: ActionDeps): Promise<void> {
  const s = deps.downloads.read();
  const onServer = deps.onServer();
  const all = idsWhere(s, isClearable);
  const inBackEnd = all.filter((id) => onServer || !isDone(s.downloadsById[id].status));
  const kept = new Set<string>();
  let firstError = '';
  await runBounded(inBackEnd, CALLS_IN_FLIGHT, async (id) => {
    try {
      await deps.remove(id);
    } catch (err) {
      kept.add(id);
      firstError ||= plainError(errorText(err));
    }
  });
  const gone = all.filter((id) => !kept.has(id));
  deps.downloads.change((now) => dropRows(now, gone));
  if (kept.size) notify.error(failedManyText('clear', kept.size, firstError), { key: QUEUE_ACTION_KEY });
  announce(t('queue.clearedMany', { count: gone.length }));
}
