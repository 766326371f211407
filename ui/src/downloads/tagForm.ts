// The tag form's rules apart from its widgets: what it is filled with (the tags already set, else
// the song as the back end reads the video, else the title and channel), what its fields may
// hold, and the tags a saved form gives.
import type { DownloadTags, PlaylistPlaceArgs } from '../shell/bridge';
import type { Chapter, VideoRecord } from '../shell/types';
import { artistName, guessFromTitle } from './format';
import { t } from '../i18n/locale';

/** The form's words, in the language in use. */
export const TAG_TEXT = {
  get dialogTitle() { return t('tags.dialogTitle'); },
  get editButton() { return t('tags.editButton'); },
  editLabel: (title: string) => t('tags.editLabel', { title }),
  get title() { return t('tags.title'); },
  get artist() { return t('tags.artist'); },
  get album() { return t('tags.album'); },
  get albumArtist() { return t('tags.albumArtist'); },
  get track() { return t('tags.track'); },
  get trackTotal() { return t('tags.trackTotal'); },
  get trackTotalLabel() { return t('tags.trackTotalLabel'); },
  get year() { return t('tags.year'); },
  get genre() { return t('tags.genre'); },
  get loading() { return t('tags.loading'); },
  get infoFailed() { return t('tags.infoFailed'); },
  get emptyHint() { return t('tags.emptyHint'); },
  get metadataOff() { return t('tags.metadataOff'); },
  get save() { return t('tags.save'); },
  get download() { return t('tags.download'); },
  get cancel() { return t('common.cancel'); },
  chapters: (count: number) => t('tags.chapters', { count }),
  get splitChapters() { return t('tags.splitChapters'); },
  get splitHint() { return t('tags.splitHint'); },
  get trackNumber() { return t('tags.trackNumber'); },
  get trackTotalNumber() { return t('tags.trackTotalNumber'); },
  trackOverTotal: (total: number) => t('tags.trackOverTotal', { total }),
  get yearFormat() { return t('tags.yearFormat'); },
  get tooLong() { return t('tags.tooLong'); },
  saved: (title: string) => t('tags.saved', { title }),
  alreadyStarted: (title: string) => t('tags.alreadyStarted', { title }),
};

/** The longest text a field takes. */
export const TAG_MAX_LENGTH = 500;

/** The form's fields, as typed. */
export interface TagFormValues {
  title: string;
  artist: string;
  album: string;
  albumArtist: string;
  track: string;
  trackTotal: string;
  year: string;
  genre: string;
}

export const TAG_FIELDS: readonly (keyof TagFormValues)[] = ['title', 'artist', 'album', 'albumArtist', 'track', 'trackTotal', 'year', 'genre'];

const text = (v: unknown): string => (typeof v === 'string' ? v.trim() : typeof v === 'number' && Number.isFinite(v) ? String(v) : '');

/** The four digits of a year a video gives: its release year, else the year of its upload. */
function yearOf(info: VideoRecord | null): string {
  const release = info?.release_year;
  if (typeof release === 'number' && Number.isInteger(release) && release >= 1000 && release <= 9999) return String(release);
  const upload = info?.upload_date;
  return typeof upload === 'string' && /^\d{8}$/.test(upload) ? upload.slice(0, 4) : '';
}

/**
 * What the form shows first. Tags already set win; then the back end's reading of the video
 * (`info`: its song title in `track`, its artist, album and release year); then the title's
 * "Artist - Title" and the channel (without " - Topic" or "VEVO"), from `info` or, when it could
 * not be read, from the row (`fallback`).
 */
export function tagFormFromInfo(info: VideoRecord | null, fallback: { title: string; uploader?: string | null }, given?: DownloadTags | null): TagFormValues {
  const title = text(info?.title) || fallback.title;
  const guess = guessFromTitle(title);
  const channel = info ? ((typeof info.channel === 'string' && info.channel) || info.uploader) : fallback.uploader;
  const found: TagFormValues = {
    title: text(info?.track) || guess.title,
    artist: text(info?.artist) || guess.artist || artistName(channel, guess.title) || '',
    album: text(info?.album),
    albumArtist: '',
    track: '',
    trackTotal: '',
    year: yearOf(info),
    genre: '',
  };
  if (!given) return found;
  const out = { ...found };
  for (const k of TAG_FIELDS) {
    const v = text(given[k]);
    if (v) out[k] = v;
  }
  return out;
}

const WHOLE = /^\d{1,4}$/;

function trackNumber(v: string): number | null {
  if (!WHOLE.test(v)) return null;
  const n = Number(v);
  return n >= 1 && n <= 9999 ? n : null;
}

/** What is wrong with each field, by field (empty when the form can be saved). */
export function tagProblems(values: TagFormValues): Partial<Record<keyof TagFormValues, string>> {
  const out: Partial<Record<keyof TagFormValues, string>> = {};
  for (const k of TAG_FIELDS) {
    if ((values[k] ?? '').length > TAG_MAX_LENGTH) out[k] = TAG_TEXT.tooLong;
  }
  const track = (values.track ?? '').trim();
  const total = (values.trackTotal ?? '').trim();
  if (track && trackNumber(track) === null) out.track = TAG_TEXT.trackNumber;
  if (total && trackNumber(total) === null) out.trackTotal = TAG_TEXT.trackTotalNumber;
  const t = trackNumber(track);
  const n = trackNumber(total);
  if (t !== null && n !== null && t > n) out.track = TAG_TEXT.trackOverTotal(n);
  const year = (values.year ?? '').trim();
  if (year && !/^\d{4}$/.test(year)) out.year = TAG_TEXT.yearFormat;
  return out;
}

/** The tags a valid form gives: its filled fields, trimmed, the track numbers as numbers. */
export function tagsFromForm(values: TagFormValues): DownloadTags {
  const out: DownloadTags = {};
  for (const k of TAG_FIELDS) {
    const v = (values[k] ?? '').trim();
    if (!v) continue;
    if (k === 'track' || k === 'trackTotal') {
      const n = trackNumber(v);
      if (n !== null) out[k] = n;
    } else {
      out[k] = v;
    }
  }
  return out;
}

/**
 * Tags kept with a ready row in local storage: text members that are text, track numbers that
 * are whole numbers from 1 to 9999; nothing when none is left.
 */
export function storedTags(raw: unknown): DownloadTags | undefined {
  if (!raw || typeof raw !== 'object' || Array.isArray(raw)) return undefined;
  const r = raw as Record<string, unknown>;
  const out: DownloadTags = {};
  for (const k of TAG_FIELDS) {
    const v = r[k];
    if (k === 'track' || k === 'trackTotal') {
      if (typeof v === 'number' && Number.isInteger(v) && v >= 1 && v <= 9999) out[k] = v;
    } else if (typeof v === 'string' && v.trim()) {
      out[k] = v.slice(0, TAG_MAX_LENGTH * 2);
    }
  }
  return Object.keys(out).length > 0 ? out : undefined;
}

/** A ready row's playlist place from local storage: a title, 1 <= index <= count; nothing else. */
export function storedPlaylistPlace(raw: unknown): PlaylistPlaceArgs | undefined {
  if (!raw || typeof raw !== 'object' || Array.isArray(raw)) return undefined;
  const r = raw as Record<string, unknown>;
  const whole = (v: unknown): v is number => typeof v === 'number' && Number.isInteger(v) && v >= 1;
  if (typeof r.title !== 'string' || !whole(r.index) || !whole(r.count) || r.index > r.count) return undefined;
  return { title: r.title, index: r.index, count: r.count, ...(typeof r.id === 'string' && r.id ? { id: r.id } : {}) };
}

/** 0 -> "0:00", 185 -> "3:05", 3729 -> "1:02:09". */
export function chapterTime(seconds: number): string {
  const total = Math.max(0, Math.floor(Number.isFinite(seconds) ? seconds : 0));
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const ss = String(total % 60).padStart(2, '0');
  return h > 0 ? `${h}:${String(m).padStart(2, '0')}:${ss}` : `${m}:${ss}`;
}

/** A video's usable chapters (a title, a start before its end); none for anything else. */
export function chaptersOf(info: VideoRecord | null): Chapter[] {
  const list = info?.chapters;
  if (!Array.isArray(list)) return [];
  return list.filter(
    (c): c is Chapter =>
      !!c && typeof c.title === 'string' && typeof c.start_time === 'number' && typeof c.end_time === 'number' && c.end_time > c.start_time,
  );
}

/** The audio formats, whose downloads carry tags. */
export function isAudioFormat(format: string): boolean {
  return format === 'mp3' || format === 'm4a' || format === 'opus';
}
