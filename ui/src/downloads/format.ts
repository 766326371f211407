// Display rules for the meta line of a video row and for history ages.

const DAY_MS = 86_400_000;
const HOUR_MS = 3_600_000;

function trimZero(s: string): string {
  return s.endsWith('.0') ? s.slice(0, -2) : s;
}

/** 999 -> "999", 1500 -> "1.5K", 12345 -> "12K", 2500000 -> "2.5M"; nothing for missing or <= 0. */
export function formatViews(count: number | null | undefined): string | null {
  if (typeof count !== 'number' || !Number.isFinite(count) || count <= 0) return null;
  if (count < 1000) return String(Math.round(count));
  if (count < 1_000_000) return trimZero((count / 1000).toFixed(count < 10_000 ? 1 : 0)) + 'K';
  if (count < 1_000_000_000) return trimZero((count / 1_000_000).toFixed(count < 10_000_000 ? 1 : 0)) + 'M';
  return trimZero((count / 1_000_000_000).toFixed(1)) + 'B';
}

function agoFromDays(days: number): string {
  if (days < 7) return `${days}d ago`;
  if (days < 30) return `${Math.floor(days / 7)}w ago`;
  if (days < 365) return `${Math.floor(days / 30)}mo ago`;
  return `${Math.floor(days / 365)}y ago`;
}

/** Age of an upload date given as eight digits (local midnight of that day up to now). */
export function formatUploadAge(uploadDate: string | null | undefined, now: Date = new Date()): string | null {
  if (typeof uploadDate !== 'string' || !/^\d{8}$/.test(uploadDate)) return null;
  const y = Number(uploadDate.slice(0, 4));
  const m = Number(uploadDate.slice(4, 6));
  const d = Number(uploadDate.slice(6, 8));
  const date = new Date(y, m - 1, d);
  if (Number.isNaN(date.getTime()) || date.getMonth() !== m - 1) return null;
  const days = Math.floor((now.getTime() - date.getTime()) / DAY_MS);
  if (days < 1) return 'today';
  return agoFromDays(days);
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

/** Age of a history entry: "just now", "5h ago", "3d ago", "2w ago", "4mo ago", "1y ago". */
export function formatHistoryAge(when: Date | string | undefined, now: Date = new Date()): string {
  const d = when instanceof Date ? when : new Date(when ?? 0);
  const diff = Math.max(0, now.getTime() - d.getTime());
  const days = Math.floor(diff / DAY_MS);
  if (days < 1) {
    const hours = Math.floor(diff / HOUR_MS);
    return hours < 1 ? 'just now' : `${hours}h ago`;
  }
  return agoFromDays(days);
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
