// Rows queued while auto-start is off: "Ready" until the user presses Start on one or Start all.
// The back end never hears of them before that, so the page keeps them itself, in local storage,
// and a reload or a restart shows them again, still ready.
import { errorText, failureMessage, plainError } from '../shell/errorText';
import { notify } from '../shell/notify';
import type { VideoService } from '../shell/services';
import type { Settings } from '../shell/stores/settingsStore';
import type { StateAccess, WatchedState } from '../shell/stores/stateAccess';
import { localStore } from '../shell/stores/storage';
import type { DownloadItem, ReadyRequest } from '../shell/types';
import { BATCH_KEY, emptyOutcome, summaryKind, summaryText } from './batchQueue';
import { storedPlaylistPlace, storedTags } from './tagForm';
import { addDownloads, downloadById, updateDownload, updateDownloads, visibleQueueIds, type DownloadState } from './downloadState';
import { t } from '../i18n/locale';

export const READY_STORAGE_KEY = 'larkspur-ready-downloads';

export interface StartDeps {
  video: Pick<typeof VideoService, 'startDownload' | 'startDownloads'>;
  downloads: StateAccess<DownloadState>;
}

/** What starting a ready row needs: the back end, the queue and the settings of the moment. */
export interface ReadyDeps extends StartDeps {
  settings: () => RequestSettings;
}

type RequestSettings = Pick<Settings, 'downloadPath' | 'embedThumbnail' | 'mp3Quality' | 'embedMetadata'>;

/** The start request's remaining fields, from the current settings. */
export function readyRequestFromSettings(s: RequestSettings): ReadyRequest {
  return { outputPath: s.downloadPath, embedThumbnail: s.embedThumbnail, audioQuality: s.mp3Quality, embedMetadata: s.embedMetadata };
}

export type StartOutcome = { kind: 'queued' } | { kind: 'skipped' } | { kind: 'failed'; error: string };

/**
 * Sends a queued row (status "pending") to `start_download`. The row stays "Queued" until the
 * back end says the download took its slot (or reports progress); a refusal marks it failed. The
 * caller tells the user.
 */
export async function requestStart(item: DownloadItem, request: ReadyRequest, deps: StartDeps): Promise<StartOutcome> {
  try {
    await deps.video.startDownload({
      id: item.id,
      url: item.url,
      format: item.format,
      quality: item.quality,
      title: item.title,
      ...request,
    });
    // The back end says "already in the folder" with an event before its answer.
    return downloadById(deps.downloads.read(), item.id)?.status === 'skipped' ? { kind: 'skipped' } : { kind: 'queued' };
  } catch (err) {
    return { kind: 'failed', error: errorText(err) };
  }
}

/** Sends one row and tells the user what became of it (`key` names the message). */
export async function sendStart(item: DownloadItem, request: ReadyRequest, key: string, deps: StartDeps): Promise<void> {
  const outcome = await requestStart(item, request, deps);
  if (outcome.kind === 'skipped') notify.success(t('queue.skippedTitle', { title: item.title }), { key, duration: 2 });
  else if (outcome.kind === 'queued') notify.success(t('queue.queuedTitle', { title: item.title }), { key, duration: 2 });
  else {
    notify.error(failureMessage(t('queue.startFailed', { title: item.title }), outcome.error), { key });
    deps.downloads.change((s) => updateDownload(s, item.id, { status: 'failed', error: outcome.error }));
  }
}

/** Rows sent to the back end in one `start_downloads` call. */
export const STARTS_PER_CALL = 1000;

/**
 * Sends queued rows (status "pending") to `start_downloads`, a call per STARTS_PER_CALL rows,
 * each with its own request; answers each row's outcome by id. A call that fails as a whole fails
 * its rows with its words. `stopped` is asked between calls: the rows not sent are left out of
 * the answer.
 */
export async function requestStarts(
  items: readonly DownloadItem[],
  requestOf: (item: DownloadItem) => ReadyRequest,
  deps: StartDeps,
  stopped: () => boolean = () => false,
): Promise<Map<string, StartOutcome>> {
  const outcomes = new Map<string, StartOutcome>();
  for (let i = 0; i < items.length && !stopped(); i += STARTS_PER_CALL) {
    const part = items.slice(i, i + STARTS_PER_CALL);
    try {
      const answer = await deps.video.startDownloads(part.map((item) => ({ id: item.id, url: item.url, format: item.format, quality: item.quality, title: item.title, ...requestOf(item) })));
      // The back end says "already in the folder" with an event before its answer.
      const byId = deps.downloads.read().downloadsById;
      for (const id of answer.accepted) outcomes.set(id, byId[id]?.status === 'skipped' ? { kind: 'skipped' } : { kind: 'queued' });
      for (const r of answer.refused) outcomes.set(r.downloadId, { kind: 'failed', error: 'Failed to start download: ' + r.error });
    } catch (err) {
      for (const item of part) outcomes.set(item.id, { kind: 'failed', error: errorText(err) });
    }
  }
  return outcomes;
}

/** Starts one ready row with the request it was queued with. Anything else is left alone. */
export async function startReady(id: string, deps: ReadyDeps): Promise<void> {
  const item = downloadById(deps.downloads.read(), id);
  if (!item || item.status !== 'ready') return;
  const request = item.request ?? readyRequestFromSettings(deps.settings());
  if (!request.outputPath) {
    notify.error(t('queue.noFolder'));
    return;
  }
  deps.downloads.change((s) => updateDownload(s, id, { status: 'pending', request: undefined }));
  await sendStart({ ...item, status: 'pending' }, request, id, deps);
}

/** The ready rows of the queue, oldest first. */
export function readyIds(s: Pick<DownloadState, 'downloadOrder' | 'downloadsById' | 'downloadIdByUrl'>): string[] {
  return visibleQueueIds(s)
    .filter((id) => s.downloadsById[id]?.status === 'ready')
    .reverse();
}

/** Starts every ready row, oldest first, in as few calls as it takes; one summary tells what became of them. */
export async function startAllReady(deps: ReadyDeps): Promise<void> {
  const { downloads } = deps;
  const now = downloads.read();
  const rows = readyIds(now).map((id) => now.downloadsById[id]);
  if (rows.length === 0) return;
  const fallback = readyRequestFromSettings(deps.settings());
  const requestOf = (item: DownloadItem) => item.request ?? fallback;
  const sendable = rows.filter((item) => requestOf(item).outputPath);
  if (sendable.length < rows.length) notify.error(t('queue.noFolder'));
  if (sendable.length === 0) return;
  const starting = new Map(sendable.map((item) => [item.id, { status: 'pending' as const, request: undefined }]));
  downloads.change((s) => updateDownloads(s, starting));
  const outcomes = await requestStarts(sendable, requestOf, deps);
  const outcome = emptyOutcome();
  const failures = new Map<string, Partial<DownloadItem>>();
  for (const item of sendable) {
    const o = outcomes.get(item.id);
    if (o?.kind === 'queued') outcome.added++;
    else if (o?.kind === 'skipped') outcome.inFolder++;
    else {
      const error = o?.kind === 'failed' ? o.error : 'Failed to start download';
      outcome.failed++;
      outcome.firstError ??= plainError(error);
      failures.set(item.id, { status: 'failed', error });
    }
  }
  if (failures.size) downloads.change((s) => updateDownloads(s, failures));
  notify[summaryKind(outcome)](summaryText(outcome, t), { key: BATCH_KEY, duration: summaryKind(outcome) === 'success' ? 4 : 0 });
}

interface StoredReadyRow {
  id: string;
  url: string;
  title: string;
  format: string;
  quality: string;
  thumbnail?: string;
  request: ReadyRequest;
}

const isText = (v: unknown): v is string => typeof v === 'string';

function reviveRow(raw: unknown): StoredReadyRow | null {
  if (!raw || typeof raw !== 'object' || Array.isArray(raw)) return null;
  const r = raw as Record<string, unknown>;
  const q = r.request as Record<string, unknown> | null | undefined;
  if (!isText(r.id) || r.id === '' || !isText(r.url) || r.url === '' || !isText(r.format) || !isText(r.quality)) return null;
  if (!q || typeof q !== 'object' || !isText(q.outputPath) || q.outputPath === '') return null;
  const tags = storedTags(q.tags);
  const playlist = storedPlaylistPlace(q.playlist);
  return {
    id: r.id,
    url: r.url,
    title: isText(r.title) ? r.title : r.url,
    format: r.format,
    quality: r.quality,
    ...(isText(r.thumbnail) && r.thumbnail ? { thumbnail: r.thumbnail } : {}),
    request: {
      outputPath: q.outputPath,
      embedThumbnail: q.embedThumbnail !== false,
      audioQuality: isText(q.audioQuality) ? q.audioQuality : '320cbr',
      embedMetadata: q.embedMetadata !== false,
      ...(tags ? { tags } : {}),
      ...(playlist ? { playlist } : {}),
      ...(q.splitChapters === true ? { splitChapters: true } : {}),
    },
  };
}

/** Puts the stored ready rows back into the queue (rows it already holds stay as they are). Returns how many. */
export function restoreReadyRows(downloads: StateAccess<DownloadState>, storage: Storage | null = localStore()): number {
  if (!storage) return 0;
  let parsed: unknown;
  try {
    parsed = JSON.parse(storage.getItem(READY_STORAGE_KEY) ?? 'null');
  } catch {
    return 0;
  }
  const rows = Array.isArray((parsed as { rows?: unknown } | null)?.rows) ? (parsed as { rows: unknown[] }).rows : [];
  const now = downloads.read();
  // Rows the queue holds stay as they are, and a row listed twice comes back once.
  const fresh = new Map<string, StoredReadyRow>();
  const ids = new Set<string>();
  for (const raw of rows) {
    const row = reviveRow(raw);
    if (!row || downloadById(now, row.id) || ids.has(row.id) || row.url in now.downloadIdByUrl || fresh.has(row.url)) continue;
    fresh.set(row.url, row);
    ids.add(row.id);
  }
  const added = [...fresh.values()].map((row) => ({ ...row, status: 'ready' as const, progress: 0 }));
  downloads.change((s) => addDownloads(s, added));
  return added.length;
}

function storedRows(s: DownloadState, settings: () => RequestSettings): StoredReadyRow[] {
  return readyIds(s).map((id) => {
    const it = s.downloadsById[id];
    return {
      id: it.id,
      url: it.url,
      title: it.title,
      format: it.format,
      quality: it.quality,
      ...(it.thumbnail ? { thumbnail: it.thumbnail } : {}),
      request: it.request ?? readyRequestFromSettings(settings()),
    };
  });
}

/** Keeps the stored ready rows in step with the queue. Returns the function that stops it. */
export function keepReadyRows(downloads: WatchedState<DownloadState>, settings: () => RequestSettings, storage: Storage | null = localStore()): () => void {
  if (!storage) return () => undefined;
  let last = storage.getItem(READY_STORAGE_KEY) ?? '';
  let lastOrder: unknown = null;
  let lastById: unknown = null;
  const write = (s: DownloadState) => {
    // Only a change of the queue's records can change its ready rows.
    if (s.downloadOrder === lastOrder && s.downloadsById === lastById) return;
    lastOrder = s.downloadOrder;
    lastById = s.downloadsById;
    const rows = storedRows(s, settings);
    const text = rows.length ? JSON.stringify({ version: 1, rows }) : '';
    if (text === last) return;
    last = text;
    try {
      if (text) storage.setItem(READY_STORAGE_KEY, text);
      else storage.removeItem(READY_STORAGE_KEY);
    } catch {
      // storage full or gone: the rows live on in this page
    }
  };
  write(downloads.read());
  return downloads.subscribe(write);
}
