// The server's page installed on a phone: links shared to it from the phone's share sheet, the
// service worker that keeps its built files, and the bookmarklet that stands in for the share
// sheet where there is none (iOS).
import { scanLinks } from '../downloads/linkRules';

/** Where a phone's share sheet opens the page (the web app manifest's share target). */
export const SHARE_PATH = '/share';

/**
 * The first YouTube link of a share: its `url`, else its `text` (where many apps put the link,
 * among words), else its `title`; null when none of them holds one.
 */
export function sharedLink(params: URLSearchParams): string | null {
  for (const name of ['url', 'text', 'title']) {
    for (const value of params.getAll(name)) {
      const [first] = scanLinks(value).links;
      if (first) return first;
    }
  }
  return null;
}

/** A share the page was opened with: `link` is null when it held no YouTube link. */
export interface Share {
  link: string | null;
}

/**
 * Takes the share the page's address carries, if it is the share address: the address becomes
 * the page's own ("/") at once, so that a reload or going back does not queue it again.
 */
export function takeShare(loc: Pick<Location, 'pathname' | 'search'>, history: Pick<History, 'replaceState'>): Share | null {
  if (loc.pathname !== SHARE_PATH) return null;
  const link = sharedLink(new URLSearchParams(loc.search));
  history.replaceState(null, '', '/');
  return { link };
}

/** The bookmarklet's code: it opens this server's share address with the page it is used on. */
export function bookmarkletCode(origin: string): string {
  const target = JSON.stringify(`${origin}${SHARE_PATH}?url=`);
  return `javascript:void(window.open(${target}+encodeURIComponent(location.href)))`;
}

/**
 * Registers the service worker that keeps the page's own files (a server's page only: the
 * window and the dev host have no use for one). A browser without service workers, or one that
 * refuses this one, goes on without it.
 */
export async function registerAppWorker(container: ServiceWorkerContainer | undefined = typeof navigator === 'undefined' ? undefined : navigator.serviceWorker): Promise<boolean> {
  if (!container) return false;
  try {
    await container.register('/sw.js', { scope: '/' });
    return true;
  } catch (err) {
    console.warn('the service worker was not registered:', err);
    return false;
  }
}
