// Which pasted or typed texts are YouTube links, and of which kind.

/** The YouTube host names the page accepts (compared in lower case). */
export const VIDEO_SITE_HOSTS: ReadonlySet<string> = new Set([
  'youtube.com',
  'www.youtube.com',
  'm.youtube.com',
  'music.youtube.com',
  'youtu.be',
]);

const SHORT_LINK_HOST = 'youtu.be';

function parseYouTubeLink(text: string): URL | null {
  let u: URL;
  try {
    u = new URL(text.trim());
  } catch {
    return null;
  }
  return VIDEO_SITE_HOSTS.has(u.hostname.toLowerCase()) ? u : null;
}

export function isYouTubeLink(text: string): boolean {
  return parseYouTubeLink(text) !== null;
}

export function isVideoUrl(text: string): boolean {
  const u = parseYouTubeLink(text);
  if (!u) return false;
  const path = u.pathname;
  if (u.hostname.toLowerCase() === SHORT_LINK_HOST) return path.length > 1;
  if (path.startsWith('/watch') && (u.searchParams.get('v') ?? '') !== '') return true;
  return path.startsWith('/shorts/') || path.startsWith('/live/') || path.startsWith('/embed/');
}

export function isPlaylistUrl(text: string): boolean {
  const u = parseYouTubeLink(text);
  if (!u || isVideoUrl(text)) return false;
  return u.pathname.startsWith('/playlist') || u.searchParams.has('list');
}
