// Turns links and videos into queued downloads, and drives the playlist dialog.
import { errorText } from '../shell/errorText';
import { notify } from '../shell/notify';
import { VideoService } from '../shell/services';
import { ControllerStore } from '../shell/stores/controllerStore';
import { useDownloadStore } from '../shell/stores/downloadStore';
import { useSettingsStore, type Settings } from '../shell/stores/settingsStore';
import { pageUrl, type PlaylistInfo, type VideoRecord } from '../shell/types';
import { isPlaylistUrl, isVideoUrl } from './linkRules';
import { readyRequestFromSettings, sendStart } from './readyQueue';

export const TOOLS_NOT_READY = 'Larkspur is still setting up required tools.';
export const NO_FOLDER = 'Please select a download folder in settings first!';

export interface ControllerState {
  pendingUrls: string[];
  downloadingIds: ReadonlySet<string>;
  playlistModalVisible: boolean;
  playlistLoading: boolean;
  playlistInfo: PlaylistInfo | null;
  selectedVideos: ReadonlySet<string>;
}

export interface ControllerDeps {
  video: Pick<typeof VideoService, 'getQuickVideoInfo' | 'getVideoInfo' | 'startDownload' | 'getPlaylistInfo'>;
  settings: () => Settings;
  uuid: () => string;
}

/** A random (version 4) UUID; `randomUUID` exists only in secure contexts, so fall back. */
export function newDownloadId(): string {
  if (typeof crypto.randomUUID === 'function') return crypto.randomUUID();
  const b = crypto.getRandomValues(new Uint8Array(16));
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  const h = [...b].map((x) => x.toString(16).padStart(2, '0')).join('');
  return `${h.slice(0, 8)}-${h.slice(8, 12)}-${h.slice(12, 16)}-${h.slice(16, 20)}-${h.slice(20)}`;
}

const defaultDeps: ControllerDeps = {
  video: VideoService,
  settings: () => useSettingsStore.getState(),
  uuid: newDownloadId,
};

/** The format a new download gets, from the current settings. */
export function selectedFormat(s: Pick<Settings, 'preferredFormat' | 'defaultAudioFormat'>): string {
  if (s.preferredFormat === 'mp3') {
    return s.defaultAudioFormat === 'm4a' || s.defaultAudioFormat === 'opus' ? s.defaultAudioFormat : 'mp3';
  }
  return s.preferredFormat || 'mp3';
}

export class DownloadController extends ControllerStore<ControllerState> {
  private readonly resolving = new Set<string>();
  private readonly starting = new Set<string>();
  private generation = 0;
  enabled = false;

  constructor(private readonly deps: ControllerDeps = defaultDeps) {
    super({
      pendingUrls: [],
      downloadingIds: new Set(),
      playlistModalVisible: false,
      playlistLoading: false,
      playlistInfo: null,
      selectedVideos: new Set(),
    });
  }

  private get state(): ControllerState {
    return this.getState();
  }

  private checkReady(): boolean {
    if (!this.enabled) {
      notify.warning(TOOLS_NOT_READY);
      return false;
    }
    return true;
  }

  /** Takes a link: a video is resolved and downloaded, a playlist opens the dialog. */
  handleUrlDownload = async (text: string): Promise<void> => {
    if (!this.checkReady()) return;
    const link = text.trim();
    if (!link) return;
    if (!this.deps.settings().downloadPath) {
      notify.error(NO_FOLDER);
      return;
    }
    if (isVideoUrl(link)) return this.resolveVideo(link);
    if (isPlaylistUrl(link)) return this.openPlaylist(link);
  };

  private async resolveVideo(link: string): Promise<void> {
    if (this.resolving.has(link)) return;
    this.resolving.add(link);
    if (!this.state.pendingUrls.includes(link)) this.update({ pendingUrls: [link, ...this.state.pendingUrls] });
    const dropPending = () => this.update({ pendingUrls: this.state.pendingUrls.filter((u) => u !== link) });
    try {
      let record: VideoRecord | null;
      try {
        record = await this.deps.video.getQuickVideoInfo(link);
      } catch {
        record = await this.deps.video.getVideoInfo(link);
      }
      if (record) {
        const store = useDownloadStore.getState();
        const url = pageUrl(record);
        store.setSearchResults([record, ...store.searchResults.filter((r) => pageUrl(r) !== url)]);
        store.setVideoInfo(record);
        dropPending();
        await this.handleDownloadVideo(record);
      } else {
        dropPending();
      }
    } catch (err) {
      dropPending();
      notify.error('Failed: ' + errorText(err), { key: 'url', duration: 3 });
    } finally {
      this.resolving.delete(link);
    }
  }

  /**
   * Queues the download of one video with the current format, quality and folder. With
   * auto-start on (or `startNow`, as a Retry asks) it is started at once; with auto-start off it
   * waits in the queue as a ready row until the user starts it.
   */
  handleDownloadVideo = async (video: VideoRecord, startNow = false): Promise<void> => {
    if (!this.checkReady()) return;
    const settings = this.deps.settings();
    if (!settings.downloadPath) {
      notify.error(NO_FOLDER);
      return;
    }
    const url = pageUrl(video);
    const startKey = url || video.id;
    if (this.starting.has(startKey)) return;
    const store = useDownloadStore.getState();
    const queued = store.downloadOrder.map((id) => store.downloadsById[id]).find((it) => it.url === url && (it.status === 'pending' || it.status === 'downloading' || it.status === 'ready'));
    if (queued) {
      notify.info((queued.status === 'ready' ? 'Already in the queue: ' : 'Already downloading: ') + video.title);
      return;
    }
    this.starting.add(startKey);
    this.update({ downloadingIds: new Set([...this.state.downloadingIds, video.id]) });
    try {
      const id = this.deps.uuid();
      const format = selectedFormat(settings);
      const quality = settings.preferredQuality || 'best';
      const request = readyRequestFromSettings(settings);
      const item = {
        id,
        url,
        title: video.title,
        format,
        quality,
        progress: 0,
        ...(video.thumbnail ? { thumbnail: video.thumbnail } : {}),
      };
      if (!startNow && settings.autoStartDownloads === false) {
        store.addDownload({ ...item, status: 'ready', request });
        notify.info('Ready to start: ' + video.title, { key: video.id, duration: 2 });
        return;
      }
      store.addDownload({ ...item, status: 'pending' });
      notify.loading(`Adding "${video.title}" to download queue...`, { key: video.id });
      await sendStart({ ...item, status: 'pending', createdAt: new Date() }, request, video.id, { video: this.deps.video });
    } finally {
      const ids = new Set(this.state.downloadingIds);
      ids.delete(video.id);
      this.update({ downloadingIds: ids });
      this.starting.delete(startKey);
    }
  };

  private async openPlaylist(link: string): Promise<void> {
    if (this.resolving.has(link)) return;
    this.resolving.add(link);
    const gen = ++this.generation;
    this.update({ playlistInfo: null, selectedVideos: new Set(), playlistLoading: true, playlistModalVisible: true });
    try {
      const info = await this.deps.video.getPlaylistInfo(link);
      if (gen !== this.generation) return;
      this.update({ playlistInfo: info, selectedVideos: new Set(info.entries.map((e) => e.id)) });
    } catch (err) {
      if (gen !== this.generation) return;
      notify.error('Failed: ' + errorText(err), { key: 'url', duration: 3 });
      this.closePlaylistModal();
    } finally {
      if (gen === this.generation) this.update({ playlistLoading: false });
      this.resolving.delete(link);
    }
  }

  closePlaylistModal = (): void => {
    this.generation++;
    this.update({ playlistLoading: false, playlistModalVisible: false, playlistInfo: null, selectedVideos: new Set() });
  };

  setSelectedVideos = (ids: ReadonlySet<string>): void => {
    this.update({ selectedVideos: new Set(ids) });
  };

  /** Queues the chosen playlist entries one start at a time. */
  downloadSelectedFromPlaylist = async (): Promise<void> => {
    if (!this.checkReady()) return;
    const { playlistInfo, selectedVideos } = this.state;
    if (!playlistInfo || selectedVideos.size === 0) return;
    const chosen = playlistInfo.entries.filter((e) => selectedVideos.has(e.id));
    const count = selectedVideos.size;
    this.closePlaylistModal();
    for (const entry of chosen) {
      await this.handleDownloadVideo(entry);
    }
    notify.success(`Added ${count} videos to download queue!`);
  };
}
