// The queue lives in the back end: after a restart, a crash, a reload or a
// lost connection the page rebuilds it from `get_downloads`, and interrupted
// downloads go on with `resume_download`.
import { errorText, failureMessage } from '../shell/errorText';
import { notify } from '../shell/notify';
import type { VideoService } from '../shell/services';
import { addToHistory, type HistoryState } from '../shell/stores/historyStore';
import type { StateAccess } from '../shell/stores/stateAccess';
import { END_STATES, type DownloadItem, type DownloadStatus, type StoredDownload } from '../shell/types';
import { addDownloads, downloadById, removeDownloads, updateDownload, updateDownloads, type DownloadState } from './downloadState';


export interface QueueDeps {
  video: Pick<typeof VideoService, 'getDownloads' | 'resumeDownload' | 'removeDownload'>;
  downloads: StateAccess<DownloadState>;
  history: StateAccess<HistoryState>;
  autoStart: () => Promise<boolean>;
  /**
   * Whether completed downloads the page does not show yet are added too: on a server, where
   * every browser shares one queue and a finished file is fetched from its row.
   */
  showCompleted?: () => boolean;
}

/** The stored setting, read from the back end's settings file (the authority), else the page's copy. */
export async function storedAutoStart(loadFile: () => Promise<unknown>, pageCopy: () => boolean): Promise<boolean> {
  try {
    const s = (await loadFile()) as Record<string, unknown>;
    if (typeof s?.autoStartDownloads === 'boolean') return s.autoStartDownloads;
  } catch {
    // The page's copy then.
  }
  return pageCopy();
}

/** The statuses a rebuilt queue shows: everything not yet done, and failures. */
const SHOWN: ReadonlySet<DownloadStatus> = new Set(['pending', 'downloading', 'paused', 'failed']);

function itemOf(r: StoredDownload): Omit<DownloadItem, 'createdAt'> & Partial<DownloadItem> {
  const created = new Date(r.createdAt);
  return {
    id: r.id,
    url: r.url,
    title: r.title,
    format: r.format,
    quality: r.quality,
    status: r.status,
    progress: r.status === 'completed' ? 100 : typeof r.progress === 'number' ? r.progress : 0,
    ...(r.error ? { error: r.error } : {}),
    ...(r.errorKind ? { errorKind: r.errorKind } : {}),
    ...(r.errorHint ? { errorHint: r.errorHint } : {}),
    ...(r.recovery ? { recovery: r.recovery } : {}),
    ...(r.filePath ? { filePath: r.filePath } : {}),
    ...(Number.isNaN(created.getTime()) ? {} : { createdAt: created }),
  };
}

/**
 * What a row the page shows must take over from the back end's record so that it shows what
 * happened while the page was not listening; null when it shows that already.
 */
function alignment(row: DownloadItem, r: StoredDownload): Partial<DownloadItem> | null {
  const patch: Partial<DownloadItem> = {};
  if (row.status !== r.status) {
    patch.status = r.status;
    if (END_STATES.has(r.status) || r.status === 'paused') {
      patch.stage = undefined;
      patch.speed = undefined;
      patch.eta = undefined;
    }
  }
  const progress = r.status === 'completed' ? 100 : r.progress;
  if (typeof progress === 'number' && progress !== row.progress && (r.status !== 'downloading' || progress > row.progress)) {
    patch.progress = progress;
  }
  const failed = r.status === 'failed';
  const error = failed && r.error ? r.error : undefined;
  if (error !== row.error) patch.error = error;
  const hint = failed && r.errorHint ? r.errorHint : undefined;
  if (hint !== row.errorHint) patch.errorHint = hint;
  const kind = failed && r.errorKind ? r.errorKind : undefined;
  if (kind !== row.errorKind) patch.errorKind = kind;
  if (r.recovery && r.recovery !== row.recovery) patch.recovery = r.recovery;
  if (r.filePath && r.filePath !== row.filePath) patch.filePath = r.filePath;
  return Object.keys(patch).length ? patch : null;
}

/** Statuses of rows that the back end must still know; one it no longer lists was removed elsewhere. */
const SETTLED: ReadonlySet<DownloadItem['status']> = new Set(['completed', 'failed', 'cancelled', 'skipped', 'paused']);

/**
 * Adds the back end's unfinished, paused and failed downloads the page does
 * not show yet (oldest first, so the newest ends on top), and on a server its
 * completed ones too; brings every row it shows up to date with the back end
 * (a download that ended while the page was away, a row removed from another
 * page); then, with auto-start on, resumes the interrupted ones. Returns how
 * many were added.
 */
export async function restoreQueue(deps: QueueDeps): Promise<number> {
  let listed: StoredDownload[];
  try {
    listed = await deps.video.getDownloads();
  } catch (err) {
    notify.error(errorText(err));
    return 0;
  }
  const { downloads } = deps;
  const before = downloads.read();
  const withCompleted = deps.showCompleted?.() ?? false;
  const listedIds = new Set<string>();
  // Gathered, then applied in one change each: a long list must not copy the queue per row.
  const patches = new Map<string, Partial<DownloadItem>>();
  const finished: string[] = [];
  const fresh: Array<ReturnType<typeof itemOf>> = [];
  for (const r of listed) {
    if (!r || typeof r.id !== 'string') continue;
    listedIds.add(r.id);
    const known = downloadById(before, r.id);
    if (known) {
      // The back end knows better what became of it meanwhile.
      const patch = alignment(known, r);
      if (patch) patches.set(r.id, patch);
      if (r.status === 'completed' && known.status !== 'completed') finished.push(r.id);
      continue;
    }
    if (!SHOWN.has(r.status) && !(withCompleted && r.status === 'completed')) continue;
    fresh.push(itemOf(r));
  }
  if (patches.size) downloads.change((s) => updateDownloads(s, patches));
  for (const id of finished) {
    const done = downloadById(downloads.read(), id);
    if (done) deps.history.change((h) => addToHistory(h, { ...done, completedAt: new Date() }));
  }
  // the list comes oldest first, so the newest ends on top
  downloads.change((s) => addDownloads(s, fresh));
  const added = fresh.length;
  const now = downloads.read();
  const gone = now.downloadOrder.filter((id) => {
    const row = now.downloadsById[id];
    return row && SETTLED.has(row.status) && !listedIds.has(id);
  });
  if (gone.length) downloads.change((s) => removeDownloads(s, gone));
  if (await deps.autoStart()) await resumeAll(deps);
  return added;
}

const CATCH_UP_DELAY_MS = 250;

/** When the page rebuilds its queue from the back end: once at start, after a lost connection, to catch up. */
export class QueueRebuilds {
  private restored = false;
  private catchUp: ReturnType<typeof setTimeout> | null = null;

  constructor(private readonly deps: QueueDeps) {}

  /** The page's first rebuild of the queue, at its first readiness of yt-dlp. */
  once = (): void => {
    if (this.restored) return;
    this.restored = true;
    void restoreQueue(this.deps);
  };

  /** The rebuild after a lost connection; before the first one there is nothing to bring up to date. */
  again = (): void => {
    if (this.restored) void restoreQueue(this.deps);
  };

  /**
   * Events about downloads the page does not show (started from another page of the same
   * server): shortly after the first, the queue takes them over from the back end, without
   * resuming anything. Before the first rebuild there is nothing to catch up with.
   */
  catchUpSoon = (): void => {
    if (!this.restored || this.catchUp !== null) return;
    this.catchUp = setTimeout(() => {
      this.catchUp = null;
      void restoreQueue({ ...this.deps, autoStart: async () => false });
    }, CATCH_UP_DELAY_MS);
  };
}

/** Runs an interrupted (or failed) download again from where it stopped. */
export async function resumeDownload(id: string, deps: QueueDeps): Promise<void> {
  const { downloads } = deps;
  const before = downloadById(downloads.read(), id);
  if (!before) return;
  downloads.change((s) => updateDownload(s, id, { status: 'pending', error: undefined, errorHint: undefined, errorKind: undefined, speed: undefined, eta: undefined }));
  try {
    // It waits as "Queued" until the back end starts it (or it reports progress).
    await deps.video.resumeDownload(id);
  } catch (err) {
    // Another page of the same server may have resumed it first: what the back end now says
    // of it decides.
    const now = await storedRecord(id, deps);
    if (now && (now.status === 'pending' || now.status === 'downloading' || now.status === 'completed')) {
      const row = downloadById(downloads.read(), id);
      const patch = row ? alignment(row, now) : null;
      if (patch) downloads.change((s) => updateDownload(s, id, patch));
      return;
    }
    downloads.change((s) =>
      updateDownload(s, id, {
        status: before.status,
        ...(before.error ? { error: before.error } : {}),
        ...(before.errorHint ? { errorHint: before.errorHint } : {}),
        ...(before.errorKind ? { errorKind: before.errorKind } : {}),
      }),
    );
    notify.error(failureMessage(`Couldn't resume "${before.title}"`, err), { key: `resume-${id}` });
  }
}

async function storedRecord(id: string, deps: QueueDeps): Promise<StoredDownload | undefined> {
  try {
    return (await deps.video.getDownloads()).find((r) => r?.id === id);
  } catch {
    return undefined;
  }
}

/** Resumes every interrupted download in the queue, oldest first. */
export async function resumeAll(deps: QueueDeps): Promise<void> {
  const s = deps.downloads.read();
  const paused = s.downloadOrder.filter((id) => s.downloadsById[id]?.status === 'paused').reverse();
  for (const id of paused) await resumeDownload(id, deps);
}

/**
 * Forgets a download in the back end too (its partial files deleted). One the back end does not
 * know (an earlier session's row, or already gone) is forgotten all the same; any other refusal
 * (it is running, the connection is down) is thrown, for the caller to tell.
 */
export async function removeStoredDownload(id: string, deps: Pick<QueueDeps, 'video' | 'downloads'>): Promise<void> {
  const item = downloadById(deps.downloads.read(), id);
  const deleteFiles = item?.status === 'paused' || item?.status === 'failed' || item?.status === 'cancelled';
  try {
    await deps.video.removeDownload(id, deleteFiles);
  } catch (err) {
    if (!/No download with id/.test(errorText(err))) throw err;
  }
}
