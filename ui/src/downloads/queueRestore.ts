// The queue lives in the back end: after a restart, a crash or a reload the
// page rebuilds it from `get_downloads`, and interrupted downloads go on with
// `resume_download`.
import { invoke } from '../shell/bridge';
import { errorText } from '../shell/errorText';
import { notify } from '../shell/notify';
import { VideoService } from '../shell/services';
import { useDownloadStore } from '../shell/stores/downloadStore';
import { useSettingsStore } from '../shell/stores/settingsStore';
import type { DownloadItem, DownloadStatus, StoredDownload } from '../shell/types';

export const INTERRUPTED_TEXT = 'Interrupted';

export interface QueueDeps {
  video: Pick<typeof VideoService, 'getDownloads' | 'resumeDownload' | 'removeDownload'>;
  autoStart: () => Promise<boolean>;
}

/** The stored setting, read from the back end's settings file (the authority), else the page's copy. */
async function storedAutoStart(): Promise<boolean> {
  try {
    const s = (await invoke('load_settings')) as Record<string, unknown>;
    if (typeof s?.autoStartDownloads === 'boolean') return s.autoStartDownloads;
  } catch {
    // The page's copy then.
  }
  return useSettingsStore.getState().autoStartDownloads;
}

const defaultDeps: QueueDeps = {
  video: VideoService,
  autoStart: storedAutoStart,
};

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
    progress: typeof r.progress === 'number' ? r.progress : 0,
    ...(r.error ? { error: r.error } : {}),
    ...(Number.isNaN(created.getTime()) ? {} : { createdAt: created }),
  };
}

/**
 * Adds the back end's unfinished, paused and failed downloads the page does
 * not show yet (oldest first, so the newest ends on top), then, with
 * auto-start on, resumes the interrupted ones. Returns how many were added.
 */
export async function restoreQueue(deps: QueueDeps = defaultDeps): Promise<number> {
  let listed: StoredDownload[];
  try {
    listed = await deps.video.getDownloads();
  } catch (err) {
    notify.error(errorText(err));
    return 0;
  }
  const store = useDownloadStore.getState();
  let added = 0;
  for (const r of listed) {
    if (!r || typeof r.id !== 'string' || !SHOWN.has(r.status)) continue;
    const known = store.getDownloadById(r.id);
    if (known) {
      // The back end knows better what became of it meanwhile.
      if (known.status !== r.status) store.updateDownload(r.id, { status: r.status });
      continue;
    }
    store.addDownload(itemOf(r));
    added++;
  }
  if (await deps.autoStart()) await resumeAll(deps);
  return added;
}

let restored = false;

/** The page's one rebuild of the queue, at its first readiness of yt-dlp. */
export function restoreQueueOnce(): void {
  if (restored) return;
  restored = true;
  void restoreQueue();
}

/** Runs an interrupted (or failed) download again from where it stopped. */
export async function resumeDownload(id: string, deps: QueueDeps = defaultDeps): Promise<void> {
  const store = useDownloadStore.getState();
  const before = store.getDownloadById(id);
  if (!before) return;
  store.updateDownload(id, { status: 'pending', error: undefined, speed: undefined, eta: undefined });
  try {
    await deps.video.resumeDownload(id);
    if (useDownloadStore.getState().getDownloadById(id)?.status === 'pending') {
      useDownloadStore.getState().updateDownload(id, { status: 'downloading' });
    }
  } catch (err) {
    useDownloadStore.getState().updateDownload(id, { status: before.status, ...(before.error ? { error: before.error } : {}) });
    notify.error(errorText(err));
  }
}

/** Resumes every interrupted download in the queue, oldest first. */
export async function resumeAll(deps: QueueDeps = defaultDeps): Promise<void> {
  const s = useDownloadStore.getState();
  const paused = s.downloadOrder.filter((id) => s.downloadsById[id]?.status === 'paused').reverse();
  for (const id of paused) await resumeDownload(id, deps);
}

/** Forgets a download in the back end too (its partial files deleted), and drops its row. */
export async function removeStoredDownload(id: string, deps: QueueDeps = defaultDeps): Promise<void> {
  const item = useDownloadStore.getState().getDownloadById(id);
  const deleteFiles = item?.status === 'paused' || item?.status === 'failed' || item?.status === 'cancelled';
  try {
    await deps.video.removeDownload(id, deleteFiles);
  } catch {
    // Not known there (an earlier session's row, or already gone): the row goes anyway.
  }
}
