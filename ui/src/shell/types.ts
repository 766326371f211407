// Records that travel between the page and the back end, and the page's own records.

/** The tags a user sets for an audio download; what is given wins over what yt-dlp finds. */
export interface DownloadTags {
  title?: string | null;
  artist?: string | null;
  album?: string | null;
  albumArtist?: string | null;
  track?: number | string | null;
  trackTotal?: number | string | null;
  year?: string | number | null;
  genre?: string | null;
}

/** A download's place in a playlist kept as an album (a folder of numbered files). */
export interface PlaylistPlaceArgs {
  title: string;
  index: number;
  count: number;
  id?: string | null;
}

/** A video as the back end describes it (video info, quick info, search results, playlist entries). */
export interface VideoRecord {
  id: string;
  title: string;
  url: string;
  webpage_url?: string | null;
  thumbnail?: string | null;
  duration?: number | null;
  uploader?: string | null;
  view_count?: number | null;
  upload_date?: string | null;
  /** The song, as the back end reads it (full video information only; null when unknown). */
  artist?: string | null;
  album?: string | null;
  /** The song's title. */
  track?: string | null;
  release_year?: number | null;
  chapters?: Chapter[] | null;
  [extra: string]: unknown;
}

/** One chapter of a video, in seconds from its start. */
export interface Chapter {
  title: string;
  start_time: number;
  end_time: number;
}

export interface VideoFormat {
  formatId: string;
  ext: string;
  quality: string;
  filesize: number | null;
  resolution: string | null;
  fps: number | null;
  vcodec: string | null;
  acodec: string | null;
  tbr: number | null;
  formatNote: string | null;
}

export interface PlaylistInfo {
  id?: string;
  title: string;
  uploader: string;
  thumbnail?: string | null;
  entries: VideoRecord[];
  playlistCount?: number;
}

/** A watched playlist or channel (`add_subscription`, `list_subscriptions`, `update_subscription`). */
export interface SubscriptionRecord {
  id: string;
  /** What is listed: the playlist's page, or the channel's uploads. */
  url: string;
  title: string;
  kind: 'playlist' | 'channel';
  format: string;
  quality: string;
  audioQuality: string | null;
  embedThumbnail: boolean;
  embedMetadata: boolean;
  squareCover: boolean;
  /** The folder its own folder (named after the title) is made in. */
  outputPath: string;
  onlyNew: boolean;
  /** A case-insensitive regular expression a title must match to be downloaded. */
  titleFilter: string | null;
  paused: boolean;
  /** RFC 3339 UTC. */
  lastCheck: string | null;
  /** RFC 3339 UTC; null while paused. */
  nextCheck: string | null;
  /** How many videos it has seen. */
  seen: number;
  /** Why the last check failed, in plain words. */
  lastError: string | null;
}

/** After every check of a subscription: how many new downloads it queued (their ids begin with "sub-"). */
export interface SubscriptionCheckedPayload {
  id: string;
  title: string;
  newCount: number;
  error: string | null;
}

export interface ToolRecord {
  installed: boolean;
  /** "custom": the yt-dlp path from Settings. */
  source: 'managed' | 'system' | 'custom' | 'missing' | string;
  version: string;
  path: string;
  /** Something the user should know about how the tool was found (a Settings path that was not used). */
  notice?: string | null;
}

export interface UpdateOffer {
  version: string;
  currentVersion: string;
  date: string | null;
  body: string | null;
}

export type SettingsRecord = Record<string, unknown>;

export interface DownloadProgressPayload {
  id: string;
  progress: number;
  speed: string;
  eta: string;
  downloaded_bytes: number;
  total_bytes: number;
  stage?: string | null;
}
export interface DownloadCompletePayload {
  id: string;
  path: string;
  filename: string;
}
export interface DownloadSkippedPayload {
  id: string;
  path: string;
}
/** What kind of failure ended a download, decided once by the back end from yt-dlp's own lines. */
export type ErrorKind =
  | 'unavailable'
  | 'private'
  | 'signInRequired'
  | 'botCheck'
  | 'forbidden'
  | 'geoBlocked'
  | 'network'
  | 'diskFull'
  | 'notWritable'
  | 'ffmpeg'
  | 'ytdlpOutdated'
  | 'other';

export interface DownloadErrorPayload {
  id: string;
  /** The full text: Larkspur's line and yt-dlp's last lines (for "Details"). */
  error: string;
  /** Absent from older back ends. */
  errorKind?: ErrorKind;
  /** One plain sentence and the next step, ready to show. */
  errorHint?: string;
}
/** A download took its slot: yt-dlp starts now. `recovery` says what was done before a retry. */
export interface DownloadStartedPayload {
  id: string;
  recovery?: string;
}
export interface DownloadCancelledPayload {
  id: string;
}
export interface SearchFallbackPayload {
  reason: string;
}

export type DownloadStatus = 'pending' | 'downloading' | 'paused' | 'completed' | 'failed' | 'cancelled' | 'skipped';

/** A row's status in the page: the back end's, or "ready" (queued with auto-start off, not started yet). */
export type RowStatus = DownloadStatus | 'ready';

/** What a ready row will ask `start_download` for when the user starts it. */
export interface ReadyRequest {
  outputPath: string;
  embedThumbnail: boolean;
  audioQuality: string;
  embedMetadata: boolean;
  /** Tags the user set in the tag form (an audio download's). */
  tags?: DownloadTags;
  /** The download's place in a playlist kept as an album folder. */
  playlist?: PlaylistPlaceArgs;
  /** The video's chapters downloaded as tracks of their own (set in the tag form). */
  splitChapters?: boolean;
}

/** One download as the back end lists it (`get_downloads`). */
export interface StoredDownload {
  id: string;
  url: string;
  title: string;
  format: string;
  quality: string;
  status: DownloadStatus;
  progress: number | null;
  error: string | null;
  errorKind?: ErrorKind | null;
  errorHint?: string | null;
  /** Set when the back end repaired something and retried (e.g. "Updated yt-dlp and retried"). */
  recovery?: string | null;
  filePath: string | null;
  createdAt: string;
}

/** One queued download as the page keeps it (also a history entry, with `completedAt`). */
export interface DownloadItem {
  id: string;
  url: string;
  title: string;
  format: string;
  quality: string;
  status: RowStatus;
  progress: number;
  thumbnail?: string;
  createdAt: Date;
  speed?: string;
  eta?: string;
  stage?: string;
  filePath?: string;
  /** The full text of a failure (shown under "Details"). */
  error?: string;
  errorKind?: ErrorKind;
  /** The failure in one plain sentence with the next step, from the back end. */
  errorHint?: string;
  /** What the back end repaired before it ran the download again. */
  recovery?: string;
  completedAt?: Date;
  /** Only on a ready row: the rest of its start request, fixed when it was queued. */
  request?: ReadyRequest;
}

export const END_STATES: ReadonlySet<RowStatus> = new Set(['completed', 'failed', 'cancelled', 'skipped']);

/** A record's page URL: `webpage_url` when present and not empty, else `url`, else empty. */
export function pageUrl(v: { webpage_url?: string | null; url?: string | null }): string {
  if (typeof v.webpage_url === 'string' && v.webpage_url !== '') return v.webpage_url;
  if (typeof v.url === 'string') return v.url;
  return '';
}
