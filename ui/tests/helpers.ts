import { vi } from 'vitest';
import { errorText } from '../src/shell/errorText';
import type { StartDownloadRequest, StartDownloadsAnswer } from '../src/shell/services';
import { bindMessageSink, type MessageArgs } from '../src/shell/notify';

/** Records every transient message the page shows. */
export function recordMessages(): MessageArgs[] {
  const shown: MessageArgs[] = [];
  bindMessageSink({ open: (m) => shown.push({ ...m }), destroy: () => undefined });
  return shown;
}

/** A promise with its settle functions, to control when a fake back end answers. */
export function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

export const flush = () => new Promise((r) => setTimeout(r, 0));

/**
 * A fake `start_downloads` made of a fake `start_download`: each request sent to it in order, as
 * the back end answers a batch (the refused ones with the back end's own words).
 */
export function batchOf(single: (r: StartDownloadRequest) => Promise<string>) {
  return vi.fn(async (reqs: readonly StartDownloadRequest[]): Promise<StartDownloadsAnswer> => {
    const answer: StartDownloadsAnswer = { accepted: [], refused: [] };
    for (const r of reqs) {
      try {
        answer.accepted.push(await single(r));
      } catch (err) {
        answer.refused.push({ downloadId: r.id, error: errorText(err).replace(/^Failed to start download: /, '') });
      }
    }
    return answer;
  });
}
