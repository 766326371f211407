// The service layer: every screen reaches the back end through these objects.
import { invoke, listen, type DownloadTags, type EventMap, type PlaylistPlaceArgs, type StartDownloadArgs, type Unlisten } from './bridge';
import { errorText } from './errorText';
import type { PlaylistInfo, StoredDownload, ToolRecord, VideoRecord } from './types';

/** Calls a command and, on failure, raises an Error whose text is `prefix` + the back end's text. */
async function call<T>(prefix: string, run: () => Promise<T>): Promise<T> {
  try {
    return await run();
  } catch (err) {
    throw new Error(prefix + errorText(err), { cause: err });
  }
}

export interface StartDownloadRequest {
  id: string;
  url: string;
  format: string;
  quality: string;
  outputPath: string;
  title: string;
  embedThumbnail: boolean;
  audioQuality: string;
  embedMetadata: boolean;
  /** Tags the user set; left out of the call when there are none. */
  tags?: DownloadTags;
  /** Its place in a playlist kept as an album folder. */
  playlist?: PlaylistPlaceArgs;
  /** Chapters as tracks; left out of the call unless asked for. */
  splitChapters?: boolean;
}

/** What `start_downloads` answers. */
export interface StartDownloadsAnswer {
  accepted: string[];
  refused: { downloadId: string; error: string }[];
}

function startArgs(req: StartDownloadRequest): StartDownloadArgs {
  return {
    downloadId: req.id,
    url: req.url,
    format: req.format,
    quality: req.quality,
    outputPath: req.outputPath,
    title: req.title,
    embedThumbnail: req.embedThumbnail,
    audioQuality: req.audioQuality,
    embedMetadata: req.embedMetadata,
    ...(req.tags && Object.keys(req.tags).length > 0 ? { tags: req.tags } : {}),
    ...(req.playlist ? { playlist: req.playlist } : {}),
    ...(req.splitChapters ? { splitChapters: true } : {}),
  };
}

export const VideoService = {
  getVideoInfo(url: string): Promise<VideoRecord> {
    return call('Failed to get video info: ', () => invoke('get_video_info', { url }));
  },
  getQuickVideoInfo(url: string): Promise<VideoRecord> {
    return call('Failed to get quick video info: ', () => invoke('get_quick_video_info', { url }));
  },
  startDownload(req: StartDownloadRequest): Promise<string> {
    return call('Failed to start download: ', () => invoke('start_download', startArgs(req)));
  },
  /** Many downloads in one call (at most 1000): the ids started or found present, and those refused with why. */
  startDownloads(reqs: readonly StartDownloadRequest[]): Promise<StartDownloadsAnswer> {
    return call('Failed to start downloads: ', () => invoke('start_downloads', { downloads: reqs.map(startArgs) }));
  },
  cancelDownload(downloadId: string): Promise<null> {
    return call('Failed to cancel download: ', () => invoke('cancel_download', { downloadId }));
  },
  getDownloads(): Promise<StoredDownload[]> {
    return call('Failed to list downloads: ', () => invoke('get_downloads', {}));
  },
  resumeDownload(downloadId: string): Promise<null> {
    return call('Failed to resume download: ', () => invoke('resume_download', { downloadId }));
  },
  removeDownload(downloadId: string, deleteFiles = false): Promise<null> {
    return call('Failed to remove download: ', () => invoke('remove_download', { downloadId, deleteFiles }));
  },
  getPlaylistInfo(url: string): Promise<PlaylistInfo> {
    return call('Failed to get playlist info: ', () => invoke('get_playlist_info', { url }));
  },
  searchYouTube(query: string, limit = 10): Promise<VideoRecord[]> {
    return call('Failed to search YouTube: ', () => invoke('search_youtube', { query, limit }));
  },
};

/** Errors that come straight from a command keep its text unchanged. */
async function plain<T>(run: () => Promise<T>): Promise<T> {
  try {
    return await run();
  } catch (err) {
    throw new Error(errorText(err), { cause: err });
  }
}

export const SystemService = {
  openFolder(path: string): Promise<null> {
    return call('Failed to open folder: ', () => invoke('open_folder', { path }));
  },
  /** Opens the file itself with the system's opener (the desktop only). */
  openFile(path: string): Promise<null> {
    return call('Failed to open file: ', () => invoke('open_file', { path }));
  },
  ensureYtdlp(): Promise<ToolRecord> {
    return plain(() => invoke('ensure_ytdlp'));
  },
  ensureDeno(): Promise<ToolRecord> {
    return plain(() => invoke('ensure_deno'));
  },
  ensureFfmpeg(): Promise<ToolRecord> {
    return plain(() => invoke('ensure_ffmpeg'));
  },
  checkForYtdlpUpdate(): Promise<{ has_update: boolean; current: string; latest: string }> {
    return plain(() => invoke('check_for_ytdlp_update'));
  },
  applyYtdlpUpdate(): Promise<{ new_version: string }> {
    return plain(() => invoke('apply_ytdlp_update'));
  },
};

type DownloadEventName = 'download_started' | 'download_progress' | 'download_complete' | 'download_error' | 'download_cancelled' | 'download_skipped';

export interface DownloadEventHandlers {
  onStarted?: (p: EventMap['download_started']) => void;
  onProgress?: (p: EventMap['download_progress']) => void;
  onComplete?: (p: EventMap['download_complete']) => void;
  onError?: (p: EventMap['download_error']) => void;
  onCancelled?: (p: EventMap['download_cancelled']) => void;
  onSkipped?: (p: EventMap['download_skipped']) => void;
}

/** The registry of download-event listeners: at most one subscription per event name. */
class DownloadEventRegistry {
  private readonly subscriptions = new Map<DownloadEventName, Unlisten>();
  // Raised on every removal so that a subscription confirmed after its removal is ended at once.
  private readonly generation = new Map<DownloadEventName, number>();

  private async subscribe<E extends DownloadEventName>(name: E, handler: (p: EventMap[E]) => void): Promise<void> {
    this.removeListener(name);
    const gen = this.generation.get(name) ?? 0;
    const unlisten = await listen(name, handler);
    if ((this.generation.get(name) ?? 0) !== gen) {
      // Removed (or replaced) while the subscription was being confirmed.
      unlisten();
      return;
    }
    this.subscriptions.set(name, unlisten);
  }

  listenToDownloadStarted(h: (p: EventMap['download_started']) => void): Promise<void> {
    return this.subscribe('download_started', h);
  }
  listenToDownloadProgress(h: (p: EventMap['download_progress']) => void): Promise<void> {
    return this.subscribe('download_progress', h);
  }
  listenToDownloadComplete(h: (p: EventMap['download_complete']) => void): Promise<void> {
    return this.subscribe('download_complete', h);
  }
  listenToDownloadError(h: (p: EventMap['download_error']) => void): Promise<void> {
    return this.subscribe('download_error', h);
  }
  listenToDownloadCancelled(h: (p: EventMap['download_cancelled']) => void): Promise<void> {
    return this.subscribe('download_cancelled', h);
  }
  listenToDownloadSkipped(h: (p: EventMap['download_skipped']) => void): Promise<void> {
    return this.subscribe('download_skipped', h);
  }

  removeListener(name: DownloadEventName): void {
    this.generation.set(name, (this.generation.get(name) ?? 0) + 1);
    const un = this.subscriptions.get(name);
    if (un) {
      un();
      this.subscriptions.delete(name);
    }
  }

  private epoch = 0;

  cleanup(): void {
    this.epoch++;
    for (const name of ['download_started', 'download_progress', 'download_complete', 'download_error', 'download_cancelled', 'download_skipped'] as const) {
      this.removeListener(name);
    }
  }

  async initializeAllListeners(h: DownloadEventHandlers): Promise<void> {
    // A cleanup while this runs stops the remaining registrations.
    const epoch = this.epoch;
    const steps: Array<() => Promise<void> | undefined> = [
      () => (h.onStarted ? this.listenToDownloadStarted(h.onStarted) : undefined),
      () => (h.onProgress ? this.listenToDownloadProgress(h.onProgress) : undefined),
      () => (h.onComplete ? this.listenToDownloadComplete(h.onComplete) : undefined),
      () => (h.onError ? this.listenToDownloadError(h.onError) : undefined),
      () => (h.onCancelled ? this.listenToDownloadCancelled(h.onCancelled) : undefined),
      () => (h.onSkipped ? this.listenToDownloadSkipped(h.onSkipped) : undefined),
    ];
    for (const step of steps) {
      if (this.epoch !== epoch) return;
      await step();
    }
  }

  /** Names of the events that currently hold a subscription. */
  activeEvents(): DownloadEventName[] {
    return [...this.subscriptions.keys()];
  }
}

export const DownloadEvents = new DownloadEventRegistry();
export { DownloadEventRegistry };
