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

// A channel's own page, with or without one of its tabs after it (/videos, /featured, …):
// "/@name", "/channel/ID", "/c/name", "/user/name".
const CHANNEL_PATH = /^\/(?:@[^/]+|(?:channel|c|user)\/[^/]+)(?:\/[^/]*)*$/i;

/** The channel a link names ("@name", "channel/ID", "c/name" or "user/name", as written), or null. */
function channelPart(u: URL): string | null {
  if (u.hostname.toLowerCase() === SHORT_LINK_HOST) return null;
  if (!CHANNEL_PATH.test(u.pathname)) return null;
  const parts = u.pathname.split('/').filter(Boolean);
  const part = parts[0].startsWith('@') ? parts[0] : `${parts[0]}/${parts[1] ?? ''}`;
  return part === '@' ? null : part;
}

/** A channel's link: "youtube.com/@name", "/channel/ID", "/c/name", "/user/name", with or without a tab after it. */
export function isChannelUrl(text: string): boolean {
  const u = parseYouTubeLink(text);
  return !!u && !isVideoUrl(text) && channelPart(u) !== null;
}

/**
 * A link that lists videos: a playlist, or a channel (whose uploads are listed like a
 * playlist's entries).
 */
export function isPlaylistUrl(text: string): boolean {
  const u = parseYouTubeLink(text);
  if (!u || isVideoUrl(text)) return false;
  return u.pathname.startsWith('/playlist') || u.searchParams.has('list') || channelPart(u) !== null;
}

/** The video id a video link names, or null. */
export function videoIdOf(text: string): string | null {
  const u = parseYouTubeLink(text);
  if (!u || !isVideoUrl(text)) return null;
  if (u.hostname.toLowerCase() === SHORT_LINK_HOST) return u.pathname.slice(1).split('/')[0] || null;
  const v = u.searchParams.get('v');
  if (u.pathname.startsWith('/watch') && v) return v;
  return u.pathname.split('/')[2] || null;
}

/** The watch page of a video id, as the back end names a video's page. */
export function watchUrl(id: string): string {
  return `https://www.youtube.com/watch?v=${encodeURIComponent(id)}`;
}

// Links sit between spaces, line breaks, commas and the like, and may end a sentence.
const SEPARATORS = /[\s,;<>"'`|\u00a0\u2028\u2029]+/;
const TRAILING = /[.,;:!?)\]}»”’]+$/;
const LEADING = /^[([{«“‘]+/;
const BARE_HOST = /^(?:www\.|m\.|music\.)?(?:youtube\.com|youtu\.be)\//i;

/** What makes two links the same download: the video id, the playlist id, else the link. */
function linkKey(link: string): string {
  const video = videoIdOf(link);
  if (video) return `video:${video}`;
  const u = parseYouTubeLink(link);
  const list = u?.searchParams.get('list');
  if (list) return `list:${list}`;
  const channel = u ? channelPart(u) : null;
  // a channel's tabs are the same channel; its names are not case-sensitive
  return channel ? `channel:${channel.toLowerCase()}` : link;
}

export interface FoundLinks {
  /** Each link once, in order. */
  links: string[];
  /** How many more times links already found were given again. */
  repeated: number;
}

/**
 * The YouTube video, playlist and channel links in a text (pasted, dropped, or a `text/uri-list`), in
 * order, each once. One link per line, several on a line, links without "https://", and links
 * followed by punctuation are all found; everything else is left out.
 */
export function scanLinks(text: string): FoundLinks {
  const seen = new Set<string>();
  const links: string[] = [];
  let repeated = 0;
  for (const line of text.split(/\r?\n/)) {
    // a URI list's comment lines
    if (line.startsWith('#')) continue;
    for (let token of line.split(SEPARATORS)) {
      token = token.replace(LEADING, '').replace(TRAILING, '');
      if (!token) continue;
      if (BARE_HOST.test(token)) token = `https://${token}`;
      if (!/^https?:\/\//i.test(token)) continue;
      if (!isVideoUrl(token) && !isPlaylistUrl(token)) continue;
      const key = linkKey(token);
      if (seen.has(key)) {
        repeated++;
        continue;
      }
      seen.add(key);
      links.push(token);
    }
  }
  return { links, repeated };
}

export function extractLinks(text: string): string[] {
  return scanLinks(text).links;
}
