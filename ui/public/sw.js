// The service worker of a server's page installed as an app. It keeps the page's own built files
// (the page, its scripts, styles, fonts and icons) so that the app opens at once and still shows
// while the server is out of reach, reconnecting by itself. Nothing else is ever kept: the bridge,
// downloaded files (/files/), shared links (/share) and the back end's answers go to the network
// as they would without a worker.
const CACHE = 'larkspur-page';
const PAGE = '/';
// The built files: hashed scripts and styles, fonts, icons, and the few fixed names beside them.
const OWN_FILE = /^\/(?:assets\/[\w.-]+|fonts\/[\w.-]+|icons\/[\w.-]+|splash\.css|manifest\.webmanifest)$/;

self.addEventListener('install', () => {
  self.skipWaiting();
});

self.addEventListener('activate', (event) => {
  event.waitUntil(
    caches
      .keys()
      .then((names) => Promise.all(names.filter((n) => n !== CACHE).map((n) => caches.delete(n))))
      .then(() => self.clients.claim()),
  );
});

/** Whether an answer is the server's own, whole and fine to keep. */
const keepable = (response) => response && response.ok && response.status === 200 && response.type === 'basic' && !response.redirected;

/**
 * The page itself: from the network first (it names the current build's files), kept for when the
 * server cannot be reached. A new build's page drops the files kept for the old one.
 */
async function page(request) {
  const cache = await caches.open(CACHE);
  try {
    const response = await fetch(request);
    if (keepable(response)) {
      const fresh = await response.clone().text();
      const kept = await cache.match(PAGE);
      if (!kept || (await kept.text()) !== fresh) {
        for (const old of await cache.keys()) await cache.delete(old);
      }
      await cache.put(PAGE, response.clone());
    }
    return response;
  } catch (err) {
    const kept = await cache.match(PAGE);
    if (kept) return kept;
    throw err;
  }
}

/** A built file: its name changes with its content, so a kept copy is always right. */
async function ownFile(request) {
  const cache = await caches.open(CACHE);
  const kept = await cache.match(request);
  if (kept) return kept;
  const response = await fetch(request);
  if (keepable(response)) await cache.put(request, response.clone());
  return response;
}

self.addEventListener('fetch', (event) => {
  const request = event.request;
  if (request.method !== 'GET') return;
  const url = new URL(request.url);
  if (url.origin !== self.location.origin) return;
  if (request.mode === 'navigate' && (url.pathname === '/' || url.pathname === '/index.html') && url.search === '') {
    event.respondWith(page(request));
    return;
  }
  if (OWN_FILE.test(url.pathname) && url.search === '') event.respondWith(ownFile(request));
});
