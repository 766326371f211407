// The queue header's actions over many rows: Cancel all and Clear finished. Each sends its
// calls a bounded number at a time and tells the user once what failed.
import { announce } from '../shell/announce';
import { errorText, plainError } from '../shell/errorText';
import { isServerFace } from '../shell/face';
import { notify } from '../shell/notify';
import { VideoService } from '../shell/services';
import { useDownloadStore } from '../shell/stores/downloadStore';
import { groupNumber, runBounded } from './batchQueue';
import { removeStoredDownload } from './queueRestore';
import { idsWhere, isClearable, isDone } from './queueState';

const CALLS_IN_FLIGHT = 8;
export const QUEUE_ACTION_KEY = 'queue-action';

export interface ActionDeps {
  cancel: (id: string) => Promise<unknown>;
  remove: (id: string) => Promise<void>;
  onServer: () => boolean;
}

const defaultDeps: ActionDeps = {
  cancel: (id) => VideoService.cancelDownload(id),
  remove: (id) => removeStoredDownload(id),
  onServer: isServerFace,
};

/** "Couldn't cancel 2 downloads: <the first reason>". */
export function failedManyText(verb: string, failed: number, firstError: string): string {
  return `Couldn't ${verb} ${failed === 1 ? '1 download' : `${groupNumber(failed)} downloads`}: ${firstError}`;
}

/** Cancels every queued and running download, the queued ones first (so none starts meanwhile). */
export async function cancelAll(deps: ActionDeps = defaultDeps): Promise<void> {
  const s = useDownloadStore.getState();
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
  else announce(`Cancelled ${groupNumber(queued.length + running.length)}`);
}

/**
 * Clears the ended rows: completed, skipped, cancelled and failed. The back end forgets the
 * failed and cancelled ones (and their partial files), which would otherwise come back with the
 * queue after a restart; on a server, where every browser shares the queue, the finished ones too.
 * A row whose removal the back end refused stays, and the user is told.
 */
export async function clearFinished(deps: ActionDeps = defaultDeps): Promise<void> {
  const s = useDownloadStore.getState();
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
  const now = useDownloadStore.getState();
  const gone = all.filter((id) => !kept.has(id));
  const urls = new Set(gone.map((id) => now.downloadsById[id]?.url).filter(Boolean));
  now.removeDownloads(gone);
  const results = now.searchResults.filter((r) => !urls.has(typeof r.webpage_url === 'string' && r.webpage_url ? r.webpage_url : r.url));
  if (results.length !== now.searchResults.length) now.setSearchResults(results);
  if (kept.size) notify.error(failedManyText('clear', kept.size, firstError), { key: QUEUE_ACTION_KEY });
  announce(`Cleared ${groupNumber(gone.length)} finished`);
}
