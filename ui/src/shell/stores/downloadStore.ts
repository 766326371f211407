import { create } from 'zustand';
import { END_STATES, pageUrl, type DownloadItem, type VideoRecord } from '../types';

export type ProgressPatch = Partial<Pick<DownloadItem, 'progress' | 'speed' | 'eta' | 'stage'>>;

export interface DownloadState {
  downloadsById: Record<string, DownloadItem>;
  downloadOrder: string[];
  downloadIdByUrl: Record<string, string>;
  activeDownloads: number;
  currentVideoInfo: VideoRecord | null;
  searchResults: VideoRecord[];
  addDownload: (item: Omit<DownloadItem, 'createdAt' | 'progress' | 'status'> & Partial<DownloadItem>) => string;
  updateDownload: (id: string, patch: Partial<DownloadItem>) => void;
  applyProgressPatches: (patches: Map<string, ProgressPatch>) => void;
  removeDownload: (id: string) => void;
  clearCompleted: () => void;
  setVideoInfo: (v: VideoRecord | null) => void;
  setSearchResults: (r: VideoRecord[]) => void;
  getDownloadById: (id: string) => DownloadItem | undefined;
}

function countActive(byId: Record<string, DownloadItem>): number {
  let n = 0;
  for (const id in byId) if (byId[id].status === 'downloading') n++;
  return n;
}

/** Merges a patch; keys whose value is undefined are removed, so "absent" clears a value. */
function merge(item: DownloadItem, patch: Partial<DownloadItem>): DownloadItem {
  const next = { ...item, ...patch } as DownloadItem & Record<string, unknown>;
  for (const k of Object.keys(patch) as Array<keyof DownloadItem>) {
    if (patch[k] === undefined) delete next[k];
  }
  return next;
}

const isFinished = (s: DownloadItem['status']) => s === 'completed' || s === 'skipped';

export const useDownloadStore = create<DownloadState>()((set, get) => ({
  downloadsById: {},
  downloadOrder: [],
  downloadIdByUrl: {},
  activeDownloads: 0,
  currentVideoInfo: null,
  searchResults: [],

  addDownload: (input) => {
    const item: DownloadItem = {
      ...input,
      createdAt: new Date(),
      progress: input.progress ?? 0,
      status: input.status ?? 'pending',
    } as DownloadItem;
    set((s) => {
      const downloadsById = { ...s.downloadsById, [item.id]: item };
      return {
        downloadsById,
        downloadOrder: [item.id, ...s.downloadOrder.filter((x) => x !== item.id)],
        downloadIdByUrl: { ...s.downloadIdByUrl, [item.url]: item.id },
        activeDownloads: countActive(downloadsById),
      };
    });
    return item.id;
  },

  updateDownload: (id, patch) => {
    set((s) => {
      const item = s.downloadsById[id];
      if (!item) return s;
      const downloadsById = { ...s.downloadsById, [id]: merge(item, patch) };
      return 'status' in patch ? { downloadsById, activeDownloads: countActive(downloadsById) } : { downloadsById };
    });
  },

  applyProgressPatches: (patches) => {
    set((s) => {
      let downloadsById: Record<string, DownloadItem> | null = null;
      for (const [id, patch] of patches) {
        const item = s.downloadsById[id];
        if (!item || END_STATES.has(item.status)) continue;
        downloadsById ??= { ...s.downloadsById };
        downloadsById[id] = merge(item, patch);
      }
      return downloadsById ? { downloadsById } : s;
    });
  },

  removeDownload: (id) => {
    set((s) => {
      const item = s.downloadsById[id];
      if (!item) return s;
      const downloadsById = { ...s.downloadsById };
      delete downloadsById[id];
      const downloadOrder = s.downloadOrder.filter((x) => x !== id);
      const downloadIdByUrl = { ...s.downloadIdByUrl };
      if (downloadIdByUrl[item.url] === id) {
        const next = downloadOrder.find((x) => downloadsById[x].url === item.url);
        if (next) downloadIdByUrl[item.url] = next;
        else delete downloadIdByUrl[item.url];
      }
      return { downloadsById, downloadOrder, downloadIdByUrl, activeDownloads: countActive(downloadsById) };
    });
  },

  clearCompleted: () => {
    set((s) => {
      const removedUrls = new Set<string>();
      const downloadsById: Record<string, DownloadItem> = {};
      const downloadOrder: string[] = [];
      for (const id of s.downloadOrder) {
        const item = s.downloadsById[id];
        if (isFinished(item.status)) removedUrls.add(item.url);
        else {
          downloadsById[id] = item;
          downloadOrder.push(id);
        }
      }
      const downloadIdByUrl: Record<string, string> = {};
      for (const id of downloadOrder) {
        const url = downloadsById[id].url;
        if (!(url in downloadIdByUrl)) downloadIdByUrl[url] = id;
      }
      return {
        downloadsById,
        downloadOrder,
        downloadIdByUrl,
        activeDownloads: countActive(downloadsById),
        searchResults: s.searchResults.filter((r) => !removedUrls.has(pageUrl(r))),
      };
    });
  },

  setVideoInfo: (v) => set({ currentVideoInfo: v }),
  setSearchResults: (r) => set({ searchResults: r }),
  getDownloadById: (id) => get().downloadsById[id],
}));

/** The visible queue: one row per URL, the item the URL points at, in queue order. */
export function visibleQueue(s: Pick<DownloadState, 'downloadOrder' | 'downloadsById' | 'downloadIdByUrl'>): DownloadItem[] {
  return visibleQueueIds(s).map((id) => s.downloadsById[id] as DownloadItem);
}

/** The ids of the visible queue's rows, in queue order (unchanged by progress). */
export function visibleQueueIds(s: Pick<DownloadState, 'downloadOrder' | 'downloadsById' | 'downloadIdByUrl'>): string[] {
  const out: string[] = [];
  for (const id of s.downloadOrder) {
    const item = s.downloadsById[id];
    if (item && s.downloadIdByUrl[item.url] === id) out.push(id);
  }
  return out;
}

/** Number of finished items (completed or skipped) in the queue. */
export function finishedCount(s: Pick<DownloadState, 'downloadOrder' | 'downloadsById'>): number {
  let n = 0;
  for (const id of s.downloadOrder) if (isFinished(s.downloadsById[id]?.status)) n++;
  return n;
}
