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
