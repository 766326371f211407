// Queuing many videos at once (a playlist's selection, several pasted links, Retry failed) as
// one step: the rows go into the queue a batch at a time (one change of the store per batch),
// their starts go to the back end a bounded number at a time, one notice tells how far it got
// and can stop it, and one summary tells what became of them.
import { pageUrl, type DownloadItem, type ReadyRequest, type VideoRecord } from '../shell/types';
import { activeStatus, type QueueRecords } from './queueState';
import type { Translate } from '../i18n/locale';

/** The key of the batch's notice and of its summary. */
export const BATCH_KEY = 'batch';

/**
 * Rows added to the queue at once, each batch sent as one `start_downloads` call (readyQueue's
 * STARTS_PER_CALL, kept the same). A change of the queue costs the page about the
 * same whatever its size, since what it redraws and recounts grows with the queue, not with the
 * batch: a thousand at once drew 5 000 rows with a quarter of the changes of 250 at once, in
 * tasks no longer.
 */
export const ROWS_PER_BATCH = 1000;

/** From this many rows, a batch is told as it goes (a notice with Stop) and planned in a task of its own. */
export const MANY_ROWS = 250;

export interface QueuePlan {
  /** The new rows, oldest first, as they go into the queue. */
  items: DownloadItem[];
  /** Videos not queued again: their URL is queued, running or ready already, or listed twice. */
  alreadyQueued: number;
}

export interface PlanOptions {
  makeId: () => string;
  format: string;
  quality: string;
  /** "ready" rows wait for Start and carry their request; "pending" ones are started now. */
  status: 'pending' | 'ready';
  request: ReadyRequest;
  /** A video's own additions to the request (its place in a playlist). */
  extraOf?: (video: VideoRecord) => Partial<ReadyRequest> | undefined;
  now?: Date;
}

/** The videos that become new rows (in their order), and how many are queued already. */
export interface QueuePick {
  videos: VideoRecord[];
  /** Videos not queued again: their URL is queued, running or ready already, or listed twice. */
  alreadyQueued: number;
}

/** Which of the videos become new rows: the cheap half of planning, done for all of them at once. */
export function pickNew(records: QueueRecords, videos: readonly VideoRecord[]): QueuePick {
  const seen = new Set<string>();
  const fresh: VideoRecord[] = [];
  let alreadyQueued = 0;
  for (const video of videos) {
    const url = pageUrl(video);
    if (!url) continue;
    if (seen.has(url) || activeStatus(records, url)) {
      alreadyQueued++;
      continue;
    }
    seen.add(url);
    fresh.push(video);
  }
  return { videos: fresh, alreadyQueued };
}

/** The rows of picked videos (see `pickNew`), made when they are about to go into the queue. */
export function rowsOf(videos: readonly VideoRecord[], o: PlanOptions): DownloadItem[] {
  const createdAt = o.now ?? new Date();
  return videos.map((video) => {
    const url = pageUrl(video);
    return {
      id: o.makeId(),
      url,
      title: video.title || url,
      format: o.format,
      quality: o.quality,
      status: o.status,
      progress: 0,
      createdAt,
      ...(video.thumbnail ? { thumbnail: video.thumbnail } : {}),
      ...(o.status === 'ready' ? { request: { ...o.request, ...o.extraOf?.(video) } } : {}),
    };
  });
}

/** Which of the videos become new rows, and how many are queued already. */
export function planQueue(records: QueueRecords, videos: readonly VideoRecord[], o: PlanOptions): QueuePlan {
  const pick = pickNew(records, videos);
  return { items: rowsOf(pick.videos, o), alreadyQueued: pick.alreadyQueued };
}

/** The items in runs of at most `size`. */
export function inBatches<T>(items: readonly T[], size: number): T[][] {
  const out: T[][] = [];
  for (let i = 0; i < items.length; i += Math.max(1, size)) out.push(items.slice(i, i + Math.max(1, size)));
  return out;
}

/**
 * Runs `work` over the items, at most `limit` at a time, in order; stops taking new ones once
 * `stopped()` says so. Answers how many were taken.
 */
export async function runBounded<T>(items: readonly T[], limit: number, work: (item: T) => Promise<void>, stopped: () => boolean = () => false): Promise<number> {
  let next = 0;
  const lane = async () => {
    while (next < items.length && !stopped()) {
      const item = items[next++];
      await work(item);
    }
  };
  await Promise.all(Array.from({ length: Math.min(Math.max(1, limit), items.length) }, lane));
  return next;
}

export interface BatchOutcome {
  /** Rows queued (started or ready). */
  added: number;
  /** Rows added as ready (auto-start off). */
  ready: boolean;
  alreadyQueued: number;
  /** The back end found the file in the folder already. */
  inFolder: number;
  /** Starts the back end refused. */
  failed: number;
  /** The first refusal's words. */
  firstError?: string;
  /** Links whose video could not be looked up (several pasted links). */
  unreadable: number;
  /** Rows left out because the user stopped it. */
  leftOut: number;
}

export const emptyOutcome = (): BatchOutcome => ({ added: 0, ready: false, alreadyQueued: 0, inFolder: 0, failed: 0, unreadable: 0, leftOut: 0 });

/** The one summary of a batch: "Added 4,998 · 2 already in the folder". */
export function summaryText(o: BatchOutcome, t: Translate): string {
  const parts: string[] = [];
  if (o.added > 0) parts.push(t(o.ready ? 'batch.ready' : 'batch.added', { count: o.added }));
  else parts.push(t('batch.nothing'));
  if (o.alreadyQueued > 0) parts.push(t('batch.alreadyQueued', { count: o.alreadyQueued }));
  if (o.inFolder > 0) parts.push(t('batch.inFolder', { count: o.inFolder }));
  if (o.failed > 0) parts.push(o.firstError ? t('batch.failedWith', { count: o.failed, error: o.firstError }) : t('batch.failed', { count: o.failed }));
  if (o.unreadable > 0) parts.push(t('batch.unreadable', { count: o.unreadable }));
  if (o.leftOut > 0) parts.push(t('batch.leftOut', { count: o.leftOut }));
  return parts.join(' · ');
}

/** The summary's kind: a success unless nothing was added for a reason the user must see. */
export function summaryKind(o: BatchOutcome): 'success' | 'warning' | 'info' {
  if (o.failed > 0 || o.unreadable > 0) return 'warning';
  return o.added > 0 ? 'success' : 'info';
}
