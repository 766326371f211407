// Turns links and videos into queued downloads, and drives the playlist dialog.
import { announce } from '../shell/announce';
import { errorText, failureMessage, plainError } from '../shell/errorText';
import { notify } from '../shell/notify';
import type { VideoService } from '../shell/services';
import { ControllerStore } from '../shell/stores/controllerStore';
import type { Settings } from '../shell/stores/settingsStore';
import type { StateAccess } from '../shell/stores/stateAccess';
import { pageUrl, type DownloadItem, type PlaylistInfo, type ReadyRequest, type VideoRecord } from '../shell/types';
import {
  BATCH_KEY,
  emptyOutcome,
  inBatches,
  MANY_ROWS,
  pickNew,
  planQueue,
  ROWS_PER_BATCH,
  rowsOf,
  runBounded,
  summaryKind,
  summaryText,
  type BatchOutcome,
  type PlanOptions,
} from './batchQueue';
import { isPlaylistUrl, isVideoUrl, scanLinks, videoIdOf, watchUrl } from './linkRules';
import { addDownloads, downloadById, removeDownloads, showVideo, updateDownload, updateDownloads, visibleQueue, type DownloadState } from './downloadState';
import { activeStatus } from './queueState';
import { readyRequestFromSettings, requestStarts, sendStart } from './readyQueue';
import { PRODUCT_NAME, t } from '../i18n/locale';

export const HELD_KEY = 'held-links';
/** Links looked up at once when several are pasted. */
const LOOKUPS_IN_FLIGHT = 4;

export interface ControllerState {
  pendingUrls: string[];
  downloadingIds: ReadonlySet<string>;
  playlistModalVisible: boolean;
  playlistLoading: boolean;
  playlistInfo: PlaylistInfo | null;
  /** The link the playlist dialog shows (a playlist's or a channel's). */
  playlistUrl: string | null;
  selectedVideos: ReadonlySet<string>;
  /** Links given while the tools were being set up: queued once they are ready. */
  heldLinks: string[];
}

export interface ControllerDeps {
  video: Pick<
    typeof VideoService,
    'getQuickVideoInfo' | 'getVideoInfo' | 'startDownload' | 'startDownloads' | 'getPlaylistInfo' | 'getDownloads' | 'resumeDownload'
  >;
  /** The queue and the results. */
  downloads: StateAccess<DownloadState>;
  settings: () => Settings;
  uuid: () => string;
}

const HEX = Array.from({ length: 256 }, (_, i) => i.toString(16).padStart(2, '0'));
/** Ids drawn from the system's generator at once: queuing thousands then asks it a few times, not thousands. */
const IDS_PER_DRAW = 256;
let randomBytes = new Uint8Array(0);
let nextByte = 0;

/**
 * A random (version 4) UUID. Made from random bytes drawn a pool at a time (`randomUUID`, besides
 * costing a call of its own per id, exists only in secure contexts).
 */
export function newDownloadId(): string {
  if (nextByte + 16 > randomBytes.length) {
    randomBytes = crypto.getRandomValues(new Uint8Array(16 * IDS_PER_DRAW));
    nextByte = 0;
  }
  const b = randomBytes.subarray(nextByte, nextByte + 16);
  nextByte += 16;
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  let s = '';
  for (let i = 0; i < 16; i++) s += (i === 4 || i === 6 || i === 8 || i === 10 ? '-' : '') + HEX[b[i]];
  return s;
}

/** The format a new download gets, from the current settings. */
export function selectedFormat(s: Pick<Settings, 'preferredFormat' | 'defaultAudioFormat'>): string {
  if (s.preferredFormat === 'mp3') {
    return s.defaultAudioFormat === 'm4a' || s.defaultAudioFormat === 'opus' ? s.defaultAudioFormat : 'mp3';
  }
  return s.preferredFormat || 'mp3';
}

/** Resolves in a task of its own, after what is waiting (input, a frame) has had its turn. */
const nextTask = (): Promise<void> => new Promise((r) => setTimeout(r, 0));

export class DownloadController extends ControllerStore<ControllerState> {
  private readonly resolving = new Set<string>();
  private readonly starting = new Set<string>();
  /** Rows whose Retry is under way: a second click meanwhile does nothing. */
  private readonly retrying = new Set<string>();
  private generation = 0;
  private batchStop: (() => void) | null = null;
  private wasEnabled = false;
  enabled = false;

  constructor(private readonly deps: ControllerDeps) {
    super({
      pendingUrls: [],
      downloadingIds: new Set(),
      playlistModalVisible: false,
      playlistLoading: false,
      playlistInfo: null,
      playlistUrl: null,
      selectedVideos: new Set(),
      heldLinks: [],
    });
  }

  private get state(): ControllerState {
    return this.snapshot();
  }

  private checkReady(): boolean {
    if (!this.enabled) {
      notify.warning(t('queue.toolsNotReady', { product: PRODUCT_NAME }));
      return false;
    }
    return true;
  }

  /**
   * Whether the tools are ready. Links held while they were not are taken as soon as they are.
   */
  setEnabled = (enabled: boolean): void => {
    this.enabled = enabled;
    const turnedOn = enabled && !this.wasEnabled;
    this.wasEnabled = enabled;
    if (!turnedOn || this.state.heldLinks.length === 0) return;
    const held = this.state.heldLinks;
    this.update({ heldLinks: [] });
    notify.destroy(HELD_KEY);
    void this.takeLinks(held);
  };

  /**
   * Keeps links given while the tools are being set up, to be queued once they are ready.
   * Answers how many were new.
   */
  holdLinks = (text: string): number => {
    const { links } = scanLinks(text);
    const fresh = links.filter((l) => !this.state.heldLinks.includes(l));
    if (fresh.length === 0) return 0;
    const heldLinks = [...this.state.heldLinks, ...fresh];
    this.update({ heldLinks });
    const n = heldLinks.length;
    notify.info(t('queue.held', { product: PRODUCT_NAME, count: n }), { key: HELD_KEY, duration: 0 });
    return fresh.length;
  };

  /**
   * Takes a text holding one link or several: one video is looked up and downloaded, one
   * playlist opens the dialog, several links are queued together with one summary.
   */
  handleUrlDownload = async (text: string): Promise<void> => {
    if (!this.checkReady()) return;
    const found = scanLinks(text.trim());
    if (found.links.length === 0) return;
    if (!this.deps.settings().downloadPath) {
      notify.error(t('queue.noFolder'));
      return;
    }
    if (found.links.length === 1 && found.repeated === 0) {
      const link = found.links[0];
      if (isVideoUrl(link)) return this.resolveVideo(link);
      if (isPlaylistUrl(link)) return this.openPlaylist(link);
      return;
    }
    return this.queueLinks(found.links, found.repeated);
  };

  private async takeLinks(links: string[]): Promise<void> {
    await this.handleUrlDownload(links.join('\n'));
  }

  /** Links from outside the page (shared to it): queued now, or once the tools are ready. */
  takeOutsideLinks = async (text: string): Promise<void> => {
    if (this.enabled) await this.handleUrlDownload(text);
    else this.holdLinks(text);
  };

  private async resolveVideo(link: string): Promise<void> {
    if (this.resolving.has(link)) return;
    this.resolving.add(link);
    if (!this.state.pendingUrls.includes(link)) this.update({ pendingUrls: [link, ...this.state.pendingUrls] });
    const dropPending = () => this.update({ pendingUrls: this.state.pendingUrls.filter((u) => u !== link) });
    try {
      const record = await this.lookUp(link);
      dropPending();
      if (record) {
        this.deps.downloads.change((s) => showVideo(s, record));
        await this.handleDownloadVideo(record);
      }
    } catch (err) {
      dropPending();
      notify.error(failureMessage(t('queue.linkFailed'), err), { key: 'url' });
    } finally {
      this.resolving.delete(link);
    }
  }

  /** A video's record: the quick look-up first, the full one when that fails. */
  private async lookUp(link: string): Promise<VideoRecord | null> {
    try {
      return await this.deps.video.getQuickVideoInfo(link);
    } catch {
      return await this.deps.video.getVideoInfo(link);
    }
  }

  /**
   * Several links at once: each video looked up (a few at a time, a placeholder each), then all
   * queued together; the first playlist among them opens its dialog.
   */
  private async queueLinks(links: string[], repeated: number): Promise<void> {
    const videos = links.filter((l) => isVideoUrl(l));
    const playlist = links.find((l) => !isVideoUrl(l) && isPlaylistUrl(l));
    // A video whose row is already queued needs no look-up.
    const records = this.deps.downloads.read();
    let alreadyQueued = repeated;
    const toLookUp = videos.filter((l) => {
      const id = videoIdOf(l);
      const queued = activeStatus(records, l) || (id !== null && activeStatus(records, watchUrl(id)));
      if (queued) alreadyQueued++;
      return !queued && !this.resolving.has(l);
    });
    for (const l of toLookUp) this.resolving.add(l);
    this.update({ pendingUrls: [...toLookUp.filter((l) => !this.state.pendingUrls.includes(l)), ...this.state.pendingUrls] });
    const found: VideoRecord[] = [];
    let unreadable = 0;
    await runBounded(toLookUp, LOOKUPS_IN_FLIGHT, async (link) => {
      try {
        const record = await this.lookUp(link);
        if (record) found[toLookUp.indexOf(link)] = record;
        else unreadable++;
      } catch {
        unreadable++;
      } finally {
        this.resolving.delete(link);
        this.update({ pendingUrls: this.state.pendingUrls.filter((u) => u !== link) });
      }
    });
    const outcome = await this.queueVideos(found.filter(Boolean));
    outcome.alreadyQueued += alreadyQueued;
    outcome.unreadable += unreadable;
    this.tellOutcome(outcome);
    if (playlist) await this.openPlaylist(playlist);
  }

  /**
   * Queues the download of one video with the current format, quality and folder. With
   * auto-start on (or `startNow`, as a Retry asks) it is started at once; with auto-start off it
   * waits in the queue as a ready row until the user starts it. `extra`: more of the start
   * request (the tags the user set).
   */
  handleDownloadVideo = async (video: VideoRecord, startNow = false, extra?: Partial<ReadyRequest>): Promise<void> => {
    if (!this.checkReady()) return;
    const settings = this.deps.settings();
    if (!settings.downloadPath) {
      notify.error(t('queue.noFolder'));
      return;
    }
    const url = pageUrl(video);
    const startKey = url || video.id;
    if (this.starting.has(startKey)) return;
    const queued = activeStatus(this.deps.downloads.read(), url);
    if (queued) {
      notify.info(t(queued === 'ready' ? 'queue.alreadyQueued' : 'queue.alreadyDownloading', { title: video.title }));
      return;
    }
    this.starting.add(startKey);
    this.update({ downloadingIds: new Set([...this.state.downloadingIds, video.id]) });
    try {
      const request: ReadyRequest = { ...readyRequestFromSettings(settings), ...extra };
      const ready = !startNow && settings.autoStartDownloads === false;
      const { items } = planQueue(this.deps.downloads.read(), [video], {
        makeId: this.deps.uuid,
        format: selectedFormat(settings),
        quality: settings.preferredQuality || 'best',
        status: ready ? 'ready' : 'pending',
        request,
      });
      const item = items[0];
      if (!item) return;
      this.deps.downloads.change((s) => addDownloads(s, [item]));
      if (ready) {
        notify.info(t('queue.readyToStart', { title: video.title }), { key: video.id, duration: 2 });
        announce(t('queue.readyToStart', { title: video.title }));
        return;
      }
      notify.loading(t('queue.adding', { title: video.title }), { key: video.id });
      announce(t('queue.queuedTitle', { title: video.title }));
      await sendStart(item, request, video.id, this.deps);
    } finally {
      const ids = new Set(this.state.downloadingIds);
      ids.delete(video.id);
      this.update({ downloadingIds: ids });
      this.starting.delete(startKey);
    }
  };

  /**
   * Queues many videos as one step: rows go in a batch at a time, their starts a bounded number
   * at a time; one notice shows how far it got and can stop it. Answers what became of them
   * (the caller tells the user).
   */
  queueVideos = async (
    videos: readonly VideoRecord[],
    startNow = false,
    extraOf?: (video: VideoRecord) => Partial<ReadyRequest> | undefined,
  ): Promise<BatchOutcome> => {
    const outcome = emptyOutcome();
    if (videos.length === 0) return outcome;
    const settings = this.deps.settings();
    if (!settings.downloadPath) {
      notify.error(t('queue.noFolder'));
      return outcome;
    }
    const request = readyRequestFromSettings(settings);
    const ready = !startNow && settings.autoStartDownloads === false;
    // The click that asked for many has its own task; planning them begins in the next one.
    if (videos.length > MANY_ROWS) await nextTask();
    // Which become rows is worked out for all at once; each batch's rows are made as it is drawn.
    const pick = pickNew(this.deps.downloads.read(), videos);
    const rowOptions: PlanOptions = {
      makeId: this.deps.uuid,
      format: selectedFormat(settings),
      quality: settings.preferredQuality || 'best',
      status: ready ? 'ready' : 'pending',
      request,
      extraOf,
    };
    // Each row's own additions, from its video, found again by its link when it is started.
    const videoByUrl = new Map(extraOf ? pick.videos.map((v) => [pageUrl(v), v] as const) : []);
    const requestOf = (item: DownloadItem): ReadyRequest => {
      const video = videoByUrl.get(item.url);
      return { ...request, ...(video && extraOf?.(video)) };
    };
    outcome.alreadyQueued = pick.alreadyQueued;
    outcome.ready = ready;
    const total = pick.videos.length;
    if (total === 0) return outcome;

    let stopped = false;
    this.batchStop?.();
    const stop = () => {
      stopped = true;
    };
    this.batchStop = stop;
    const progress = (done: number) => {
      if (total <= MANY_ROWS) return;
      notify.loading(t('queue.addingMany', { done, total }), {
        key: BATCH_KEY,
        duration: 0,
        action: { label: t('queue.stop'), onClick: stop },
      });
    };
    progress(0);
    try {
      if (total > MANY_ROWS) await nextTask();
      const batches = inBatches(pick.videos, ROWS_PER_BATCH);
      // Rows are drawn a batch per task, and a batch is one call of starts, sent once it is drawn
      // (one call at a time: the back end queues in the order it hears); the next batch is drawn
      // while the answer for this one is on its way. `rows` holds each drawn batch's rows.
      const rows: DownloadItem[][] = [];
      const showNext = () => {
        if (rows.length >= batches.length || stopped) return;
        const made = rowsOf(batches[rows.length], rowOptions);
        rows.push(made);
        this.deps.downloads.change((s) => addDownloads(s, made));
      };
      showNext();
      for (let i = 0; i < batches.length; i++) {
        if (rows.length <= i && !stopped) {
          await nextTask();
          showNext();
        }
        const items = rows[i];
        if (stopped || !items) {
          // Never sent: a batch drawn ahead goes again.
          if (items) this.deps.downloads.change((s) => removeDownloads(s, items.map((item) => item.id)));
          outcome.leftOut += batches[i].length;
          continue;
        }
        if (ready) {
          outcome.added += items.length;
          showNext();
        } else {
          const failures = new Map<string, Partial<DownloadItem>>();
          const answer = requestStarts(items, requestOf, this.deps, () => stopped);
          // The next batch, drawn in a task of its own while this one is answered.
          if (!stopped) {
            await nextTask();
            showNext();
          }
          const outcomes = await answer;
          for (const item of items) {
            const result = outcomes.get(item.id);
            if (!result) continue;
            if (result.kind === 'queued') outcome.added++;
            else if (result.kind === 'skipped') outcome.inFolder++;
            else {
              outcome.failed++;
              outcome.firstError ??= plainError(result.error);
              failures.set(item.id, { status: 'failed', error: result.error });
            }
          }
          if (failures.size) this.deps.downloads.change((s) => updateDownloads(s, failures));
          // Stopped before they were sent: those rows go again.
          const unsent = items.filter((item) => !outcomes.has(item.id));
          if (unsent.length) {
            const ids = unsent.map((i) => i.id);
            this.deps.downloads.change((s) => removeDownloads(s, ids));
            outcome.leftOut += unsent.length;
          }
        }
        progress(outcome.added + outcome.inFolder + outcome.failed + outcome.leftOut);
        // Let the page draw and take input between calls.
        await nextTask();
      }
    } finally {
      if (this.batchStop === stop) this.batchStop = null;
      if (total > MANY_ROWS) notify.destroy(BATCH_KEY);
    }
    return outcome;
  };

  /** Stops the batch being added, if any. */
  stopBatch = (): void => {
    this.batchStop?.();
  };

  private tellOutcome(outcome: BatchOutcome): void {
    const text = summaryText(outcome, t);
    notify[summaryKind(outcome)](text, { key: BATCH_KEY, duration: summaryKind(outcome) === 'success' ? 4 : 0 });
    announce(text);
  }

  private async openPlaylist(link: string): Promise<void> {
    if (this.resolving.has(link)) return;
    this.resolving.add(link);
    const gen = ++this.generation;
    this.update({ playlistInfo: null, playlistUrl: link, selectedVideos: new Set(), playlistLoading: true, playlistModalVisible: true });
    try {
      const info = await this.deps.video.getPlaylistInfo(link);
      if (gen !== this.generation) return;
      this.update({ playlistInfo: info, selectedVideos: new Set(info.entries.map((e) => e.id)) });
    } catch (err) {
      if (gen !== this.generation) return;
      notify.error(failureMessage(t('queue.playlistFailed'), err), { key: 'url' });
      this.closePlaylistModal();
    } finally {
      if (gen === this.generation) this.update({ playlistLoading: false });
      this.resolving.delete(link);
    }
  }

  closePlaylistModal = (): void => {
    this.generation++;
    this.update({ playlistLoading: false, playlistModalVisible: false, playlistInfo: null, playlistUrl: null, selectedVideos: new Set() });
  };

  setSelectedVideos = (ids: ReadonlySet<string>): void => {
    this.update({ selectedVideos: new Set(ids) });
  };

  /** Queues the chosen playlist entries as one step, with one summary. */
  downloadSelectedFromPlaylist = async (): Promise<void> => {
    if (!this.checkReady()) return;
    const { playlistInfo, selectedVideos } = this.state;
    if (!playlistInfo || selectedVideos.size === 0) return;
    const chosen = playlistInfo.entries.filter((e) => selectedVideos.has(e.id));
    // With "Playlists as album folders" on, each entry goes with its place in the playlist.
    const asAlbum = this.deps.settings().playlistFolders !== false;
    const places = new Map(playlistInfo.entries.map((e, i) => [e, i + 1] as const));
    const count = playlistInfo.entries.length;
    const extraOf = asAlbum
      ? (video: VideoRecord): Partial<ReadyRequest> => ({
          playlist: { title: playlistInfo.title, index: places.get(video) ?? 1, count, ...(playlistInfo.id ? { id: playlistInfo.id } : {}) },
        })
      : undefined;
    this.closePlaylistModal();
    try {
      this.tellOutcome(await this.queueVideos(chosen, false, extraOf));
    } catch (err) {
      notify.error(failureMessage(t('queue.playlistAddFailed'), errorText(err)), { key: BATCH_KEY });
    }
  };

  /** Runs the download of every failed row of the queue again, as one step. */
  retryFailedRows = (): Promise<void> => this.retryFailed(visibleQueue(this.deps.downloads.read()).filter((it) => it.status === 'failed'));

  /**
   * Runs failed downloads again, as one step with one summary. One the back end knows runs again
   * as it was first asked (its tags, playlist place, chapters and cover go with it); one it never
   * took (its start was refused) or has forgotten is queued anew from its link.
   */
  retryFailed = async (items: ReadonlyArray<Pick<DownloadItem, 'id' | 'url' | 'title' | 'thumbnail'>>): Promise<void> => {
    if (!this.checkReady() || items.length === 0) return;
    const known = await this.storedIds();
    const outcome = emptyOutcome();
    for (const it of items.filter((i) => known.has(i.id))) {
      const err = await this.runAgain(it.id);
      if (err === null) outcome.added++;
      else {
        outcome.failed++;
        outcome.firstError ??= plainError(err);
      }
    }
    const fresh = items.filter((i) => !known.has(i.id));
    if (fresh.length > 0) {
      const videos = fresh.map((it) => ({ id: it.url, url: it.url, title: it.title, ...(it.thumbnail ? { thumbnail: it.thumbnail } : {}) }));
      const more = await this.queueVideos(videos, true);
      outcome.added += more.added;
      outcome.alreadyQueued += more.alreadyQueued;
      outcome.inFolder += more.inFolder;
      outcome.failed += more.failed;
      outcome.leftOut += more.leftOut;
      outcome.firstError ??= more.firstError;
    }
    this.tellOutcome(outcome);
  };

  /**
   * A row's Retry: a failed download the back end knows runs again as first asked; anything else
   * (a start it refused, a cancelled download) is downloaded anew with the format chosen now, as
   * the video's Download button would.
   */
  retryRow = async (id: string, video: VideoRecord): Promise<void> => {
    if (!this.checkReady() || this.retrying.has(id)) return;
    this.retrying.add(id);
    try {
      const row = downloadById(this.deps.downloads.read(), id);
      if (!row || row.status !== 'failed' || !(await this.storedIds()).has(id)) {
        return await this.handleDownloadVideo(video, true);
      }
      const err = await this.runAgain(id);
      if (err === null) announce(t('queue.queuedTitle', { title: row.title }));
      else notify.error(failureMessage(t('queue.retryFailed', { title: row.title }), err), { key: `retry-${id}` });
    } finally {
      this.retrying.delete(id);
    }
  };

  /** The ids of the downloads the back end keeps; none when it cannot be asked. */
  private async storedIds(): Promise<ReadonlySet<string>> {
    try {
      return new Set((await this.deps.video.getDownloads()).map((r) => r?.id).filter((id): id is string => typeof id === 'string'));
    } catch {
      return new Set();
    }
  }

  /**
   * Asks the back end to run a download it knows again; the row waits as queued meanwhile.
   * Answers null, or the refusal (the row then shows what it showed before).
   */
  private async runAgain(id: string): Promise<unknown> {
    const before = downloadById(this.deps.downloads.read(), id);
    if (!before) return null;
    const cleared = { status: 'pending', error: undefined, errorHint: undefined, errorKind: undefined, speed: undefined, eta: undefined } as const;
    this.deps.downloads.change((s) => updateDownload(s, id, cleared));
    try {
      await this.deps.video.resumeDownload(id);
      return null;
    } catch (err) {
      const now = downloadById(this.deps.downloads.read(), id);
      // Unless the back end has meanwhile said more of it, the row shows what it showed before.
      if (now?.status === 'pending') {
        this.deps.downloads.change((s) =>
          updateDownload(s, id, { status: before.status, error: before.error, errorHint: before.errorHint, errorKind: before.errorKind }),
        );
      }
      return err ?? new Error('refused');
    }
  }
}
