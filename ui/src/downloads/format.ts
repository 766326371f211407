// Display rules for the meta line of a video row and for history ages, in the language in use.
import { currentLanguage, t } from '../i18n/locale';

const DAY_MS = 86_400_000;
const HOUR_MS = 3_600_000;
const MINUTE_MS = 60_000;

const compact = new Map<string, Intl.NumberFormat>();
const relative = new Map<string, Intl.RelativeTimeFormat>();

function cached<T>(map: Map<string, T>, locale: string, make: () => T): T {
  let f = map.get(locale);
  if (!f) map.set(locale, (f = make()));
  return f;
}

/** A view count in the language's short form ("1.5K", "12K", "2.5M"; "1,5 K" in Romanian); nothing for missing or <= 0. */
export function formatViews(count: number | null | undefined, locale: string = currentLanguage()): string | null {
  if (typeof count !== 'number' || !Number.isFinite(count) || count <= 0) return null;
  return cached(compact, locale, () => new Intl.NumberFormat(locale, { notation: 'compact' })).format(Math.round(count));
}

export type AgeUnit = 'minute' | 'hour' | 'day' | 'week' | 'month' | 'year';
export interface Age {
  value: number;
  unit: AgeUnit;
}

/** Whole calendar months from one UTC date to a later one (a month is complete on the same day of the month). */
function wholeMonths(from: Date, to: Date): number {
  let months = (to.getUTCFullYear() - from.getUTCFullYear()) * 12 + (to.getUTCMonth() - from.getUTCMonth());
  if (to.getUTCDate() < from.getUTCDate()) months--;
  return Math.max(0, months);
}

/** How long ago, in the largest unit that fits: days under a week, weeks under a month, calendar months, then years. */
export function ageOf(then: Date, now: Date): Age | null {
  const diff = now.getTime() - then.getTime();
  if (!Number.isFinite(diff)) return null;
  const ms = Math.max(0, diff);
  if (ms < HOUR_MS) return { value: Math.floor(ms / MINUTE_MS), unit: 'minute' };
  if (ms < DAY_MS) return { value: Math.floor(ms / HOUR_MS), unit: 'hour' };
  const days = Math.floor(ms / DAY_MS);
  if (days < 7) return { value: days, unit: 'day' };
  const months = wholeMonths(then, now);
  if (months >= 12) return { value: Math.floor(months / 12), unit: 'year' };
  if (months >= 1) return { value: months, unit: 'month' };
  return { value: Math.floor(days / 7), unit: 'week' };
}

/** "3 days ago", "last month", "acum 20 de zile": an age in the language's words. */
export function ageText(age: Age, locale: string = currentLanguage()): string {
  return cached(relative, locale, () => new Intl.RelativeTimeFormat(locale, { numeric: 'auto' })).format(-age.value, age.unit);
}

/** An upload date given as eight digits: a calendar date of UTC (as yt-dlp gives it), or null when it is not one. */
export function uploadDateOf(uploadDate: string | null | undefined): Date | null {
  if (typeof uploadDate !== 'string' || !/^\d{8}$/.test(uploadDate)) return null;
  const y = Number(uploadDate.slice(0, 4));
  const m = Number(uploadDate.slice(4, 6));
  const d = Number(uploadDate.slice(6, 8));
  const date = new Date(Date.UTC(y, m - 1, d));
  if (Number.isNaN(date.getTime()) || date.getUTCMonth() !== m - 1 || date.getUTCDate() !== d) return null;
  return date;
}

/** Age of an upload date: "today" on its UTC day (or when it lies ahead), else "3 days ago", "11 months ago", "last year". */
export function formatUploadAge(uploadDate: string | null | undefined, now: Date = new Date(), locale: string = currentLanguage()): string | null {
  const date = uploadDateOf(uploadDate);
  if (!date) return null;
  const today = new Date(Date.UTC(now.getUTCFullYear(), now.getUTCMonth(), now.getUTCDate()));
  const age = ageOf(date, today);
  if (!age) return null;
  if (age.unit === 'minute' || age.unit === 'hour') return ageText({ value: 0, unit: 'day' }, locale);
  return ageText(age, locale);
}

/** The upload date itself, as the language writes a date ("Mar 5, 2024"), read as a UTC calendar date. */
export function formatUploadDate(uploadDate: string | null | undefined, locale: string = currentLanguage()): string | null {
  const date = uploadDateOf(uploadDate);
  return date ? new Intl.DateTimeFormat(locale, { dateStyle: 'medium', timeZone: 'UTC' }).format(date) : null;
}

/** 185 -> "3:05", 3729 -> "1:02:09"; nothing for missing or <= 0. */
export function formatDuration(seconds: number | null | undefined): string | null {
  if (typeof seconds !== 'number' || !Number.isFinite(seconds) || seconds <= 0) return null;
  const total = Math.floor(seconds);
  if (total <= 0) return null;
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = total % 60;
  const ss = String(s).padStart(2, '0');
  return h > 0 ? `${h}:${String(m).padStart(2, '0')}:${ss}` : `${m}:${ss}`;
}

function normalise(s: string): string {
  return s.toLowerCase().replace(/[&+]/g, ' and ').replace(/\s+/g, ' ');
}

/** The uploader as artist, or nothing when empty or already part of the title. */
export function artistName(uploader: string | null | undefined, title: string | null | undefined): string | null {
  if (typeof uploader !== 'string') return null;
  const artist = uploader
    .trim()
    .replace(/\s*-\s*topic$/i, '')
    .replace(/vevo$/i, '')
    .trim();
  if (!artist) return null;
  if (typeof title === 'string' && normalise(title).includes(normalise(artist))) return null;
  return artist;
}

/** Age of a history entry: "just now" under a minute, then "5 minutes ago", "3 hours ago", "yesterday", "2 weeks ago"; nothing without a valid date. */
export function formatHistoryAge(when: Date | string | undefined | null, now: Date = new Date(), locale: string = currentLanguage()): string | null {
  if (when === undefined || when === null || when === '') return null;
  const d = when instanceof Date ? when : new Date(when);
  const age = ageOf(d, now);
  if (!age) return null;
  if (age.unit === 'minute' && age.value < 1) return t('age.justNow');
  return ageText(age, locale);
}

/** A size in bytes in the language's units: "1.5 MB", "1,5 MB". */
export function formatSize(bytes: number | null | undefined, locale: string = currentLanguage()): string | null {
  if (typeof bytes !== 'number' || !Number.isFinite(bytes) || bytes < 0) return null;
  const units = ['byte', 'kilobyte', 'megabyte', 'gigabyte', 'terabyte'] as const;
  let value = bytes;
  let i = 0;
  while (value >= 1000 && i < units.length - 1) {
    value /= 1000;
    i++;
  }
  return new Intl.NumberFormat(locale, { style: 'unit', unit: units[i], unitDisplay: 'short', maximumFractionDigits: i === 0 ? 0 : 1 }).format(value);
}

// The song in a video's title, read the way the back end reads it when it tags a download: the
// title is tidied first (separators such as "–", "—" and "|" become " - ", symbols go, bracketed
// and trailing promotional notes go, a version such as "(Live)" stays), then the part before the
// first " - " is the artist and the rest the song.

const JUNK_WORDS = /official\s*(?:music\s*)?(?:video|audio)|lyrics?(?:\s*video)?|visuali[sz]er|\bhd\b|\b4k\b|\bhq\b|\bmv\b|videoclip|full\s*(?:album|video)/i;
const JUNK_WORDS_ALL = new RegExp(JUNK_WORDS.source, 'gi');
const VERSION_WORDS = /\bfeat\b|\bft\b|remix|\bmix\b|\bedit\b|\blive\b|version|acoustic|instrumental|remaster|cover|bootleg|mashup|\bvip\b|\bdub\b/i;
const BRACKETED = /[([][^()[\]]*[)\]]/g;
const LETTER_OR_DIGIT = /[\p{Alphabetic}\p{N}]/u;
const SEPARATOR_CHARS = new Set([0x7c, 0x7e, 0xab, 0xb7, 0xbb, 0x2013, 0x2014, 0x2022, 0x2039, 0x203a, 0x25aa, 0x25ba, 0x25cf, 0xff5c]);

type CharKind = 'keep' | 'drop' | 'break' | 'space';

function charKind(c: number): CharKind {
  if (c === 0) return 'drop';
  if (SEPARATOR_CHARS.has(c)) return 'break';
  if (c === 0x200d || c === 0x25 || c === 0x24 || c === 0x2f || c === 0x3a) return 'space';
  if (
    (c >= 0x2b00 && c <= 0x2bff) ||
    (c >= 0x1f000 && c <= 0x1faff) ||
    (c >= 0x2600 && c <= 0x27bf) ||
    (c >= 0x2190 && c <= 0x21ff) ||
    (c >= 0xfe00 && c <= 0xfe0f) ||
    (c >= 0x01 && c <= 0x1f) ||
    (c >= 0x7f && c <= 0x9f)
  ) {
    return 'space';
  }
  return 'keep';
}

const collapse = (s: string) => s.split(/\s+/u).filter(Boolean).join(' ');

function tidyCharacters(title: string, keepSeparators: boolean): string {
  const segments: string[] = [''];
  for (const ch of title) {
    const kind = charKind(ch.codePointAt(0) ?? 0);
    if (kind === 'keep' || (keepSeparators && kind === 'break')) segments[segments.length - 1] += ch;
    else if (kind === 'space' || (keepSeparators && kind === 'drop')) segments[segments.length - 1] += ' ';
    else if (kind === 'break') segments.push('');
  }
  return segments.map(collapse).filter(Boolean).join(' - ').trim();
}

function isPromotional(part: string): boolean {
  if (!part || VERSION_WORDS.test(part) || !JUNK_WORDS.test(part)) return false;
  return !LETTER_OR_DIGIT.test(part.replace(JUNK_WORDS_ALL, ''));
}

/** A video's title without promotional notes, its separators made " - ". */
export function cleanTitle(raw: string): string {
  const s = tidyCharacters(raw, false) || tidyCharacters(raw, true);
  const grouped = s.replace(BRACKETED, (group) => (JUNK_WORDS.test(group.slice(1, -1)) && !VERSION_WORDS.test(group.slice(1, -1)) ? '' : group));
  const parts = grouped.split(' - ');
  while (parts.length > 0 && isPromotional(parts[parts.length - 1].trim())) parts.pop();
  return parts.join(' - ').trim() || s.trim();
}

/** The song's title and, when the title names one, its artist (the part before the first " - "). */
export function guessFromTitle(title: string | null | undefined): { title: string; artist: string | null } {
  const raw = typeof title === 'string' ? title : '';
  const cleaned = cleanTitle(raw);
  if (!cleaned) return { title: raw.trim(), artist: null };
  const at = cleaned.indexOf(' - ');
  if (at >= 0) {
    const artist = cleaned.slice(0, at).trim();
    const song = cleaned.slice(at + 3).trim();
    if (artist && song) return { title: song, artist };
  }
  return { title: cleaned, artist: null };
}

/**
 * How long until a time ahead: "in 5 minutes", "in 3 hours", "tomorrow", "în 2 zile"; null
 * without a valid date or when it is due (a minute or less away, or past).
 */
export function formatUntil(when: Date | string | undefined | null, now: Date = new Date(), locale: string = currentLanguage()): string | null {
  if (when === undefined || when === null || when === '') return null;
  const d = when instanceof Date ? when : new Date(when);
  const ms = d.getTime() - now.getTime();
  if (!Number.isFinite(ms) || ms <= MINUTE_MS) return null;
  const f = cached(relative, locale, () => new Intl.RelativeTimeFormat(locale, { numeric: 'auto' }));
  const minutes = Math.round(ms / MINUTE_MS);
  if (minutes < 60) return f.format(minutes, 'minute');
  const hours = Math.round(ms / HOUR_MS);
  if (hours < 24) return f.format(hours, 'hour');
  return f.format(Math.round(ms / DAY_MS), 'day');
}
