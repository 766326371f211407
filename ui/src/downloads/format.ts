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
