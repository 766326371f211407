// The download store's state and every change made to it, as plain functions: each takes the
// state as it is and answers the fields that change (or the same state when nothing does). The
// store (shell/stores/downloadStore.ts) only holds the state; controllers apply these through
// the accessor they are given, and views read it with selectors.
import { pageUrl, type DownloadItem, type VideoRecord } from '../shell/types';
import {
  addItems,
  applyProgress,
  countQueue,
  patchItem,
  patchItems,
  removeItems,
  startItem,
  visibleIds,
  withLive,
  type ProgressPatch,
  type QueueRecords,
} from './queueState';

export type { ProgressPatch };

export interface DownloadState extends QueueRecords {
  /** Downloads running now. */
  activeDownloads: number;
  /** Downloads waiting in the back end for a slot. */
  queuedDownloads: number;
  /** What the last search or look-up found (a looked-up video on top). */
  searchResults: VideoRecord[];
}

export type DownloadChange = Partial<DownloadState>;

export type NewDownload = Omit<DownloadItem, 'createdAt' | 'progress' | 'status'> & Partial<DownloadItem>;

export const EMPTY_DOWNLOADS: DownloadState = Object.freeze({
  downloadsById: {},
  downloadOrder: [],
  downloadIdByUrl: {},
  liveById: {},
  activeDownloads: 0,
  queuedDownloads: 0,
  searchResults: [],
}) as DownloadState;

/** A queue item from what is known of it: created now, at 0 %, queued, unless it says otherwise. */
export function newItem(input: NewDownload): DownloadItem {
  return { ...input, createdAt: input.createdAt ?? new Date(), progress: input.progress ?? 0, status: input.status ?? 'pending' } as DownloadItem;
}

/** The records' change with the counts that follow from it. */
function withCounts<T extends Partial<QueueRecords>>(change: T): T & Pick<DownloadState, 'activeDownloads' | 'queuedDownloads'> {
  const c = countQueue(change.downloadsById ?? {});
  return { ...change, activeDownloads: c.downloading, queuedDownloads: c.queued };
}

/** Adds items (oldest first; the newest ends on top) in one change. */
export function addDownloads(s: DownloadState, inputs: readonly NewDownload[]): DownloadChange {
  if (inputs.length === 0) return s;
  return withCounts(addItems(s, inputs.map(newItem)));
}

/** Patches one item; keys set to undefined are removed. Unknown ids change nothing. */
export function updateDownload(s: DownloadState, id: string, patch: Partial<DownloadItem>): DownloadChange {
  const change = patchItem(s, id, patch);
  if (!change) return s;
  return 'status' in patch ? withCounts(change) : change;
}

/** Patches many items in one change. */
export function updateDownloads(s: DownloadState, patches: ReadonlyMap<string, Partial<DownloadItem>>): DownloadChange {
  const change = patchItems(s, patches);
  return change ? withCounts(change) : s;
}

/** Progress reports (see `applyProgress`): a first report moves a queued row to running. */
export function applyProgressPatches(s: DownloadState, patches: ReadonlyMap<string, ProgressPatch>): DownloadChange {
  const change = applyProgress(s, patches);
  if (!change) return s;
  // the counts change only when a queued row starts
  const started = [...patches.keys()].some((id) => s.downloadsById[id]?.status === 'pending');
  return started ? withCounts(change) : change;
}

/** A download took its slot (and says what the back end repaired first, if anything). */
export function markStarted(s: DownloadState, id: string, recovery?: string): DownloadChange {
  const change = startItem(s, id, recovery);
  return change ? withCounts(change) : s;
}

/** Removes items by id; the search results stay. */
export function removeDownloads(s: DownloadState, ids: Iterable<string>): DownloadChange {
  const next = removeItems(s, ids);
  return next === s ? s : withCounts(next);
}

/** Removes items by id, and the search results for their URLs, so that their rows go away. */
export function dropRows(s: DownloadState, ids: readonly string[]): DownloadChange {
  const urls = new Set(ids.map((id) => s.downloadsById[id]?.url).filter((u): u is string => !!u));
  const next = removeDownloads(s, ids);
  if (urls.size === 0) return next;
  const searchResults = s.searchResults.filter((r) => !urls.has(pageUrl(r)));
  return searchResults.length === s.searchResults.length ? next : { ...next, searchResults };
}

export function setSearchResults(_s: DownloadState, searchResults: VideoRecord[]): DownloadChange {
  return { searchResults };
}

export function clearResults(_s: DownloadState): DownloadChange {
  return { searchResults: [] };
}

/** A looked-up video, shown at the top of the results. */
export function showVideo(s: DownloadState, record: VideoRecord): DownloadChange {
  const url = pageUrl(record);
  return { searchResults: [record, ...s.searchResults.filter((r) => pageUrl(r) !== url)] };
}

/** The item as it is now (with the latest figures of its download, when it runs). */
export function downloadById(s: Pick<QueueRecords, 'downloadsById' | 'liveById'>, id: string): DownloadItem | undefined {
  const item = s.downloadsById[id];
  return item && withLive(item, s.liveById?.[id]);
}

/** The visible queue: one row per URL, the item the URL points at, in queue order. */
export function visibleQueue(s: QueueRecords): DownloadItem[] {
  return visibleIds(s).map((id) => downloadById(s, id) as DownloadItem);
}

/** The ids of the visible queue's rows, in queue order (unchanged by progress). */
export const visibleQueueIds: (s: QueueRecords) => string[] = visibleIds;
