import { create } from 'zustand';
import {
  addItems,
  applyProgress,
  countQueue,
  idsWhere,
  isClearable,
  isDone,
  patchItem,
  patchItems,
  removeItems,
  startItem,
  visibleIds,
  type ProgressPatch,
  type QueueRecords,
} from '../../downloads/queueState';
import { pageUrl, type DownloadItem, type VideoRecord } from '../types';

export type { ProgressPatch };

export type NewDownload = Omit<DownloadItem, 'createdAt' | 'progress' | 'status'> & Partial<DownloadItem>;

export interface DownloadState extends QueueRecords {
  /** Downloads running now. */
  activeDownloads: number;
  /** Downloads waiting in the back end for a slot. */
  queuedDownloads: number;
  currentVideoInfo: VideoRecord | null;
  searchResults: VideoRecord[];
  addDownload: (item: NewDownload) => string;
  /** Adds many at once (oldest first): one change of the store. */
  addDownloads: (items: readonly NewDownload[]) => void;
  updateDownload: (id: string, patch: Partial<DownloadItem>) => void;
  /** Patches many at once: one change of the store. */
  updateDownloads: (patches: ReadonlyMap<string, Partial<DownloadItem>>) => void;
  applyProgressPatches: (patches: Map<string, ProgressPatch>) => void;
  markStarted: (id: string, recovery?: string) => void;
  removeDownload: (id: string) => void;
  removeDownloads: (ids: Iterable<string>) => void;
  /** Drops completed and skipped rows. */
  clearCompleted: () => void;
  /** Drops every ended row: completed, skipped, cancelled and failed. */
  clearFinished: () => void;
  setVideoInfo: (v: VideoRecord | null) => void;
  setSearchResults: (r: VideoRecord[]) => void;
  getDownloadById: (id: string) => DownloadItem | undefined;
}

function newItem(input: NewDownload): DownloadItem {
  return { ...input, createdAt: input.createdAt ?? new Date(), progress: input.progress ?? 0, status: input.status ?? 'pending' } as DownloadItem;
}

/** The records' change with the counts that follow from it. */
function withCounts<T extends Partial<QueueRecords>>(change: T): T & Pick<DownloadState, 'activeDownloads' | 'queuedDownloads'> {
  const c = countQueue(change.downloadsById ?? {});
  return { ...change, activeDownloads: c.downloading, queuedDownloads: c.queued };
}

export const useDownloadStore = create<DownloadState>()((set, get) => {
  /** Drops the given rows, and the search results for their URLs. */
  const dropRows = (s: DownloadState, ids: string[]): Partial<DownloadState> => {
    if (ids.length === 0) return {};
    const next = removeItems(s, ids);
    const gone = new Set(ids.map((id) => s.downloadsById[id].url));
    return { ...withCounts(next), searchResults: s.searchResults.filter((r) => !gone.has(pageUrl(r))) };
  };
  return {
    downloadsById: {},
    downloadOrder: [],
    downloadIdByUrl: {},
    activeDownloads: 0,
    queuedDownloads: 0,
    currentVideoInfo: null,
    searchResults: [],

    addDownload: (input) => {
      const item = newItem(input);
      set((s) => withCounts(addItems(s, [item])));
      return item.id;
    },

    addDownloads: (inputs) => {
      if (inputs.length === 0) return;
      const items = inputs.map(newItem);
      set((s) => withCounts(addItems(s, items)));
    },

    updateDownload: (id, patch) => {
      set((s) => {
        const change = patchItem(s, id, patch);
        if (!change) return s;
        return 'status' in patch ? withCounts(change) : change;
      });
    },

    updateDownloads: (patches) => {
      set((s) => {
        const change = patchItems(s, patches);
        return change ? withCounts(change) : s;
      });
    },

    applyProgressPatches: (patches) => {
      set((s) => {
        const change = applyProgress(s, patches);
        if (!change) return s;
        // a first report moves a queued row to running: the counts change only then
        const started = [...patches.keys()].some((id) => s.downloadsById[id]?.status === 'pending');
        return started ? withCounts(change) : change;
      });
    },

    markStarted: (id, recovery) => {
      set((s) => {
        const change = startItem(s, id, recovery);
        return change ? withCounts(change) : s;
      });
    },

    removeDownload: (id) => {
      set((s) => (s.downloadsById[id] ? withCounts(removeItems(s, [id])) : s));
    },

    removeDownloads: (ids) => {
      set((s) => {
        const next = removeItems(s, ids);
        return next === s ? s : withCounts(next);
      });
    },

    clearCompleted: () => set((s) => dropRows(s, idsWhere(s, isDone))),

    clearFinished: () => set((s) => dropRows(s, idsWhere(s, isClearable))),

    setVideoInfo: (v) => set({ currentVideoInfo: v }),
    setSearchResults: (r) => set({ searchResults: r }),
    getDownloadById: (id) => get().downloadsById[id],
  };
});

/** The visible queue: one row per URL, the item the URL points at, in queue order. */
export function visibleQueue(s: QueueRecords): DownloadItem[] {
  return visibleIds(s).map((id) => s.downloadsById[id] as DownloadItem);
}

/** The ids of the visible queue's rows, in queue order (unchanged by progress). */
export function visibleQueueIds(s: QueueRecords): string[] {
  return visibleIds(s);
}

/** Number of finished items (completed or skipped) in the queue. */
export function finishedCount(s: Pick<DownloadState, 'downloadOrder' | 'downloadsById'>): number {
  return idsWhere(s, isDone).length;
}

/** Number of items "Clear finished" takes away: completed, skipped, cancelled and failed. */
export function clearableCount(s: Pick<DownloadState, 'downloadOrder' | 'downloadsById'>): number {
  return idsWhere(s, isClearable).length;
}
