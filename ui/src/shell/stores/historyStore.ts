import { create } from 'zustand';
import { createJSONStorage, persist } from 'zustand/middleware';
import type { DownloadItem } from '../types';
import { moveLegacyKeysOnce, persistStorage } from './storage';

moveLegacyKeysOnce();

export const MAX_HISTORY_ITEMS = 100;

export interface HistoryState {
  history: DownloadItem[];
  maxHistoryItems: number;
}

/** A finished download on top of the history (once: an older entry with its id goes), the newest few kept. */
export function addToHistory(s: HistoryState, item: DownloadItem): Partial<HistoryState> {
  return { history: [item, ...s.history.filter((h) => h.id !== item.id)].slice(0, s.maxHistoryItems || MAX_HISTORY_ITEMS) };
}

export function removeFromHistory(s: HistoryState, id: string): Partial<HistoryState> {
  return { history: s.history.filter((h) => h.id !== id) };
}

export function clearHistory(_s: HistoryState): Partial<HistoryState> {
  return { history: [] };
}

function toDate(v: unknown): Date | undefined {
  if (v instanceof Date) return v;
  if (typeof v === 'string' || typeof v === 'number') {
    const d = new Date(v);
    return Number.isNaN(d.getTime()) ? undefined : d;
  }
  return undefined;
}

const STATUSES: ReadonlySet<string> = new Set(['pending', 'downloading', 'completed', 'failed', 'cancelled', 'skipped']);
const text = (v: unknown, fallback = ''): string => (typeof v === 'string' ? v : fallback);

/**
 * One stored entry, each field of its expected type or else its default; dates are stored as ISO
 * text and become dates again. An entry without a text id is dropped.
 */
export function reviveHistoryItem(raw: unknown): DownloadItem | null {
  if (!raw || typeof raw !== 'object' || Array.isArray(raw)) return null;
  const r = raw as Record<string, unknown>;
  if (typeof r.id !== 'string' || r.id === '') return null;
  const item: DownloadItem = {
    id: r.id,
    url: text(r.url),
    title: text(r.title),
    format: text(r.format, 'mp3'),
    quality: text(r.quality, 'best'),
    status: typeof r.status === 'string' && STATUSES.has(r.status) ? (r.status as DownloadItem['status']) : 'completed',
    progress: typeof r.progress === 'number' && Number.isFinite(r.progress) ? r.progress : 100,
    createdAt: toDate(r.createdAt) ?? new Date(0),
  };
  const completed = toDate(r.completedAt);
  if (completed) item.completedAt = completed;
  for (const k of ['thumbnail', 'filePath', 'error'] as const) {
    const v = r[k];
    if (typeof v === 'string' && v !== '') item[k] = v;
  }
  return item;
}

export const useHistoryStore = create<HistoryState>()(
  persist(
    (): HistoryState => ({
      history: [],
      maxHistoryItems: MAX_HISTORY_ITEMS,
    }),
    {
      name: 'larkspur-history',
      version: 0,
      storage: createJSONStorage(persistStorage),
      partialize: (s) => ({ history: s.history, maxHistoryItems: s.maxHistoryItems }),
      merge: (persisted, current) => {
        const p = (persisted && typeof persisted === 'object' ? persisted : {}) as Record<string, unknown>;
        const max = p.maxHistoryItems;
        const maxHistoryItems = typeof max === 'number' && Number.isInteger(max) && max >= 1 ? max : current.maxHistoryItems;
        const history = Array.isArray(p.history)
          ? p.history.map(reviveHistoryItem).filter((x): x is DownloadItem => x !== null)
          : current.history;
        return { ...current, history, maxHistoryItems };
      },
    },
  ),
);
