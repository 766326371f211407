import { vi } from 'vitest';
import { errorText } from '../src/shell/errorText';
import type { StartDownloadRequest, StartDownloadsAnswer } from '../src/shell/services';
import {
  addDownloads,
  applyProgressPatches,
  downloadById,
  EMPTY_DOWNLOADS,
  markStarted,
  removeDownloads,
  setSearchResults,
  updateDownload,
  type NewDownload,
  type ProgressPatch,
} from '../src/downloads/downloadState';
import { bindMessageSink, type MessageArgs } from '../src/shell/notify';
import { storesOfThePage } from '../src/shell/pageControllers';
import { useDownloadStore } from '../src/shell/stores/downloadStore';
import type { DownloadItem, VideoRecord } from '../src/shell/types';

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

/** The page's stores, as the page's controllers are given them. */
export const page = storesOfThePage();

/** An empty queue and no results. */
export function resetDownloads(): void {
  useDownloadStore.setState(EMPTY_DOWNLOADS, true);
}

/** The download store's changes, applied as the page's controllers apply them. */
export const addRow = (input: NewDownload) => page.downloads.change((s) => addDownloads(s, [input]));
export const updateRow = (id: string, patch: Partial<DownloadItem>) => page.downloads.change((s) => updateDownload(s, id, patch));
export const removeRow = (id: string) => page.downloads.change((s) => removeDownloads(s, [id]));
export const applyProgress = (patches: ReadonlyMap<string, ProgressPatch>) => page.downloads.change((s) => applyProgressPatches(s, patches));
export const startRow = (id: string, recovery?: string) => page.downloads.change((s) => markStarted(s, id, recovery));
export const showResults = (results: VideoRecord[]) => page.downloads.change((s) => setSearchResults(s, results));
export const rowById = (id: string) => downloadById(useDownloadStore.getState(), id);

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
