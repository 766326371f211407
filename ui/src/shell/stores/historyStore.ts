import { create } from 'zustand';
import { createJSONStorage, persist } from 'zustand/middleware';
import type { DownloadItem } from '../types';
import { moveLegacyKeysOnce, persistStorage } from './storage';

moveLegacyKeysOnce();

export const MAX_HISTORY_ITEMS = 100;

export interface HistoryState {
  history: DownloadItem[];
  maxHistoryItems: number;
  addToHistory: (item: DownloadItem) => void;
  removeFromHistory: (id: string) => void;
  clearHistory: () => void;
  searchHistory: (text: string) => DownloadItem[];
  getRecentHistory: (n?: number) => DownloadItem[];
}

function toDate(v: unknown): Date | undefined {
  if (v instanceof Date) return v;
  if (typeof v === 'string' || typeof v === 'number') {
    const d = new Date(v);
    return Number.isNaN(d.getTime()) ? undefined : d;
  }
  return undefined;
}

/** Dates are stored as ISO text; turn them back into dates when the record is read. */
function reviveItem(raw: unknown): DownloadItem | null {
  if (!raw || typeof raw !== 'object') return null;
  const r = raw as Record<string, unknown>;
  if (typeof r.id !== 'string') return null;
  const item = { ...r } as unknown as DownloadItem;
  item.createdAt = toDate(r.createdAt) ?? new Date(0);
  const completed = toDate(r.completedAt);
  if (completed) item.completedAt = completed;
  else delete item.completedAt;
  return item;
}

export const useHistoryStore = create<HistoryState>()(
  persist(
    (set, get) => ({
      history: [],
      maxHistoryItems: MAX_HISTORY_ITEMS,
      addToHistory: (item) =>
        set((s) => ({
          history: [item, ...s.history.filter((h) => h.id !== item.id)].slice(0, s.maxHistoryItems || MAX_HISTORY_ITEMS),
        })),
      removeFromHistory: (id) => set((s) => ({ history: s.history.filter((h) => h.id !== id) })),
      clearHistory: () => set({ history: [] }),
      searchHistory: (text) => {
        const needle = text.toLowerCase();
        return get().history.filter(
          (h) => (h.title ?? '').toLowerCase().includes(needle) || (h.url ?? '').toLowerCase().includes(needle),
        );
      },
      getRecentHistory: (n = 10) => get().history.slice(0, n),
    }),
    {
      name: 'larkspur-history',
      version: 0,
      storage: createJSONStorage(persistStorage),
      partialize: (s) => ({ history: s.history, maxHistoryItems: s.maxHistoryItems }),
      merge: (persisted, current) => {
        const p = (persisted && typeof persisted === 'object' ? persisted : {}) as Partial<HistoryState>;
        const merged = { ...current, ...p } as HistoryState;
        merged.history = Array.isArray(p.history)
          ? p.history.map(reviveItem).filter((x): x is DownloadItem => x !== null)
          : current.history;
        return merged;
      },
    },
  ),
);
