// The queue's records and the changes made to them, as plain functions: each takes the records
// as they are and answers the fields that change (or the same object when nothing does). The
// download store applies them; nothing here reads a store.
import type { Translate } from '../i18n/locale';
import { END_STATES, type DownloadItem, type RowStatus } from '../shell/types';

export interface QueueRecords {
  downloadsById: Record<string, DownloadItem>;
  /** Newest first. */
  downloadOrder: string[];
  /** For each URL, the newest item for it (the one its row shows). */
  downloadIdByUrl: Record<string, string>;
  /**
   * The running downloads' latest figures (percent, speed, ETA, stage), kept apart from their
   * records: a progress report then copies this small table, not the record table of a queue of
   * thousands. Folded into the record when anything else about it changes; read through
   * `withLive`.
   */
  liveById?: Record<string, ProgressPatch>;
}

export interface QueueCounts {
  /** Running now (yt-dlp started). */
  downloading: number;
  /** Waiting for a slot in the back end. */
  queued: number;
}

export type ProgressPatch = Partial<Pick<DownloadItem, 'progress' | 'speed' | 'eta' | 'stage'>>;

/** Completed and skipped: the file is there. */
export const isDone = (s: RowStatus | undefined): boolean => s === 'completed' || s === 'skipped';

/** What "Clear finished" takes away: done, failed and cancelled rows. */
export const isClearable = (s: RowStatus | undefined): boolean => s !== undefined && END_STATES.has(s);

export function countQueue(byId: Record<string, DownloadItem>): QueueCounts {
  let downloading = 0;
  let queued = 0;
  for (const id in byId) {
    const s = byId[id].status;
    if (s === 'downloading') downloading++;
    else if (s === 'pending') queued++;
  }
  return { downloading, queued };
}

/** The header's words for the counts: "2 downloading · 3 queued", or "" when nothing runs or waits. */
export function countsText(c: QueueCounts, t: Translate): string {
  const downloading = c.downloading > 0 ? t('header.downloading', { count: c.downloading }) : '';
  const queued = c.queued > 0 ? t('header.queued', { count: c.queued }) : '';
  return downloading && queued ? t('header.countsJoin', { first: downloading, second: queued }) : downloading || queued;
}

/** Merges a patch; keys whose value is undefined are removed, so "absent" clears a value. */
export function mergeItem(item: DownloadItem, patch: Partial<DownloadItem>): DownloadItem {
  const next = { ...item, ...patch } as DownloadItem & Record<string, unknown>;
  for (const k of Object.keys(patch) as Array<keyof DownloadItem>) {
    if (patch[k] === undefined) delete next[k];
  }
  return next;
}

/** The item as it is now: its record with the running download's latest figures. */
export function withLive(item: DownloadItem, live: ProgressPatch | undefined): DownloadItem {
  return live ? mergeItem(item, live) : item;
}

/** The live table without `ids`; the same table when none of them is in it. */
function dropLive(live: Record<string, ProgressPatch> | undefined, ids: Iterable<string>): Record<string, ProgressPatch> | undefined {
  if (!live) return live;
  let next: Record<string, ProgressPatch> | undefined;
  for (const id of ids) {
    if (!(id in live)) continue;
    next ??= { ...live };
    delete next[id];
  }
  return next ?? live;
}

/** The change of `live` as a field of a change: nothing when it is the same table. */
function liveChange(before: Record<string, ProgressPatch> | undefined, after: Record<string, ProgressPatch> | undefined): Pick<QueueRecords, 'liveById'> {
  return after === before ? {} : { liveById: after };
}

/**
 * Adds items (given oldest first; the newest ends on top), copying each record table once
 * whatever their number. An item whose id is already there replaces it and moves to the top.
 */
export function addItems(s: QueueRecords, items: readonly DownloadItem[]): QueueRecords {
  if (items.length === 0) return s;
  const downloadsById = { ...s.downloadsById };
  const downloadIdByUrl = { ...s.downloadIdByUrl };
  const fresh: string[] = [];
  let replacing = false;
  for (const item of items) {
    if (item.id in downloadsById) replacing = true;
    downloadsById[item.id] = item;
    downloadIdByUrl[item.url] = item.id;
    fresh.push(item.id);
  }
  fresh.reverse();
  let older = s.downloadOrder;
  if (replacing) {
    const added = new Set(fresh);
    older = older.filter((x) => !added.has(x));
  }
  // An id given twice in one batch is listed once, in its newest place.
  const order = fresh.length > 1 ? [...new Set(fresh)] : fresh;
  const live = replacing ? dropLive(s.liveById, fresh) : s.liveById;
  return { downloadsById, downloadOrder: order.concat(older), downloadIdByUrl, ...liveChange(s.liveById, live) };
}

/** Applies a patch to one item; the same records when the item is not there. */
export function patchItem(s: QueueRecords, id: string, patch: Partial<DownloadItem>): Pick<QueueRecords, 'downloadsById' | 'liveById'> | null {
  return patchItems(s, new Map([[id, patch]]));
}

/** Applies patches to several items at once (one copy); null when none of them is there. */
export function patchItems(s: QueueRecords, patches: ReadonlyMap<string, Partial<DownloadItem>>): Pick<QueueRecords, 'downloadsById' | 'liveById'> | null {
  let downloadsById: Record<string, DownloadItem> | null = null;
  const folded: string[] = [];
  for (const [id, patch] of patches) {
    const item = s.downloadsById[id];
    if (!item) continue;
    downloadsById ??= { ...s.downloadsById };
    const live = s.liveById?.[id];
    if (live) folded.push(id);
    downloadsById[id] = mergeItem(withLive(item, live), patch);
  }
  return downloadsById ? { downloadsById, ...liveChange(s.liveById, dropLive(s.liveById, folded)) } : null;
}

/**
 * Progress reports. A report for a queued row means its download runs: an older back end says
 * so only this way (a newer one first sends `download_started`). Ended rows take none.
 */
export function applyProgress(s: QueueRecords, patches: ReadonlyMap<string, ProgressPatch>): Pick<QueueRecords, 'downloadsById' | 'liveById'> | null {
  let live: Record<string, ProgressPatch> | null = null;
  const starting = new Map<string, Partial<DownloadItem>>();
  for (const [id, patch] of patches) {
    const item = s.downloadsById[id];
    if (!item || END_STATES.has(item.status) || item.status === 'ready') continue;
    if (item.status !== 'downloading') {
      // a queued row starts: that is a change of its record
      starting.set(id, { ...patch, status: 'downloading' });
      continue;
    }
    live ??= { ...s.liveById };
    live[id] = { ...live[id], ...patch };
  }
  if (!live) return starting.size ? patchItems(s, starting) : null;
  if (starting.size === 0) return { downloadsById: s.downloadsById, liveById: live };
  return { downloadsById: s.downloadsById, liveById: live, ...patchItems({ ...s, liveById: live }, starting) };
}

/** A download took its slot: its row runs, and says what the back end repaired first, if anything. */
export function startItem(s: QueueRecords, id: string, recovery?: string): Pick<QueueRecords, 'downloadsById' | 'liveById'> | null {
  const item = s.downloadsById[id];
  if (!item || END_STATES.has(item.status) || item.status === 'ready') return null;
  const patch: Partial<DownloadItem> = { status: 'downloading' };
  if (recovery) patch.recovery = recovery;
  if (item.status === 'downloading' && !recovery) return null;
  return patchItem(s, id, patch);
}

/** The newest remaining item for each URL the removed items pointed at. */
function repoint(byUrl: Record<string, string>, removed: Iterable<DownloadItem>, order: readonly string[], byId: Record<string, DownloadItem>): void {
  const lost = new Set<string>();
  for (const item of removed) if (byUrl[item.url] === item.id) lost.add(item.url);
  if (lost.size === 0) return;
  for (const url of lost) delete byUrl[url];
  for (const id of order) {
    const url = byId[id].url;
    if (lost.has(url) && !(url in byUrl)) byUrl[url] = id;
  }
}

/** Removes items by id (one copy of each table, whatever their number). */
export function removeItems(s: QueueRecords, ids: Iterable<string>): QueueRecords {
  const gone: DownloadItem[] = [];
  const goneIds = new Set<string>();
  for (const id of ids) {
    const item = s.downloadsById[id];
    if (item && !goneIds.has(id)) {
      gone.push(item);
      goneIds.add(id);
    }
  }
  if (gone.length === 0) return s;
  const downloadsById = { ...s.downloadsById };
  for (const id of goneIds) delete downloadsById[id];
  const downloadOrder = s.downloadOrder.filter((x) => !goneIds.has(x));
  const downloadIdByUrl = { ...s.downloadIdByUrl };
  repoint(downloadIdByUrl, gone, downloadOrder, downloadsById);
  return { downloadsById, downloadOrder, downloadIdByUrl, ...liveChange(s.liveById, dropLive(s.liveById, goneIds)) };
}

/** The ids of the items whose status `which` takes. */
export function idsWhere(s: Pick<QueueRecords, 'downloadOrder' | 'downloadsById'>, which: (status: RowStatus) => boolean): string[] {
  return s.downloadOrder.filter((id) => {
    const item = s.downloadsById[id];
    return item !== undefined && which(item.status);
  });
}

/**
 * A figure worked out from the record tables, once for given tables however many ask; with
 * `same`, a figure equal to the last one is answered as the last one (the same object), so that
 * views comparing by identity see no change.
 */
function perRecords<T>(compute: (s: QueueRecords) => T, same?: (a: T, b: T) => boolean): (s: QueueRecords) => T {
  let last: { order: readonly string[]; byId: Record<string, DownloadItem>; byUrl: Record<string, string>; value: T } | null = null;
  return (s) => {
    if (last && last.order === s.downloadOrder && last.byId === s.downloadsById && last.byUrl === s.downloadIdByUrl) return last.value;
    const fresh = compute(s);
    const value = last && same?.(last.value, fresh) ? last.value : fresh;
    last = { order: s.downloadOrder, byId: s.downloadsById, byUrl: s.downloadIdByUrl, value };
    return value;
  };
}

function sameIds(a: readonly string[], b: readonly string[]): boolean {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
  return true;
}

/**
 * The ids of the visible rows: one per URL, the newest item for it, in queue order. The same
 * array while the record tables are the same (a progress report leaves them so), and while a
 * change of the rows' fields alone leaves the same rows.
 */
export const visibleIds: (s: QueueRecords) => string[] = perRecords(scanVisible, sameIds);

function scanVisible(s: QueueRecords): string[] {
  const out: string[] = [];
  for (const id of s.downloadOrder) {
    const item = s.downloadsById[id];
    if (item && s.downloadIdByUrl[item.url] === id) out.push(id);
  }
  return out;
}

/**
 * Each queued row's place in the line (1: the next to start), oldest first, as the back end takes
 * them. Worked out once for a given set of records, however many rows ask.
 */
export const queuePositions: (s: QueueRecords) => ReadonlyMap<string, number> = perRecords((s) => {
  const positions = new Map<string, number>();
  let n = 0;
  for (let i = s.downloadOrder.length - 1; i >= 0; i--) {
    const id = s.downloadOrder[i];
    if (s.downloadsById[id]?.status === 'pending') positions.set(id, ++n);
  }
  return positions;
});

/** The status of the URL's row when it is queued, running or ready (so not to be queued again), else undefined. */
export function activeStatus(s: QueueRecords, url: string): 'pending' | 'downloading' | 'ready' | undefined {
  const id = s.downloadIdByUrl[url];
  const status = id ? s.downloadsById[id]?.status : undefined;
  return status === 'pending' || status === 'downloading' || status === 'ready' ? status : undefined;
}

export interface RowCounts {
  /** Visible rows by what the header offers for them. */
  ready: number;
  interrupted: number;
  failed: number;
  /** Queued or running: what Cancel all cancels. */
  active: number;
  /** Done, failed or cancelled: what Clear finished clears. */
  finished: number;
}

/**
 * The counts behind the queue header's buttons, over the visible rows. Counted once for given
 * record tables, and the same object while the counts are the same.
 */
export const rowCounts: (s: QueueRecords) => RowCounts = perRecords(countRows, sameCounts);

function sameCounts(a: RowCounts, b: RowCounts): boolean {
  return a.ready === b.ready && a.interrupted === b.interrupted && a.failed === b.failed && a.active === b.active && a.finished === b.finished;
}

function countRows(s: QueueRecords): RowCounts {
  const c: RowCounts = { ready: 0, interrupted: 0, failed: 0, active: 0, finished: 0 };
  for (const id of s.downloadOrder) {
    const item = s.downloadsById[id];
    if (!item || s.downloadIdByUrl[item.url] !== id) continue;
    const st = item.status;
    if (st === 'ready') c.ready++;
    else if (st === 'paused') c.interrupted++;
    else if (st === 'pending' || st === 'downloading') c.active++;
    if (st === 'failed') c.failed++;
    if (isClearable(st)) c.finished++;
  }
  return c;
}
