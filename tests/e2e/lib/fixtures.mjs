// Loopback stand-ins for the outside world: YouTube's oEmbed and results page, the media files
// that the wrapper yt-dlp downloads, and a GitHub that knows no releases.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';

/** Makes the media files once per run: a real MP3 tone and a thumbnail. */
export function makeMedia(dir) {
  fs.mkdirSync(dir, { recursive: true });
  const mp3 = path.join(dir, 'tone.mp3');
  const png = path.join(dir, 'thumb.png');
  const quiet = ['-hide_banner', '-loglevel', 'error', '-y'];
  if (!fs.existsSync(mp3)) {
    execFileSync('ffmpeg', [...quiet, '-f', 'lavfi', '-i', 'sine=frequency=440:duration=12', '-c:a', 'libmp3lame', '-b:a', '96k', mp3]);
  }
  if (!fs.existsSync(png)) {
    execFileSync('ffmpeg', [...quiet, '-f', 'lavfi', '-i', 'color=c=0xf59e0b:s=96x96:d=1', '-frames:v', '1', png]);
  }
  return { mp3: fs.readFileSync(mp3), png: fs.readFileSync(png) };
}

export function titleFor(id) {
  return `Loopback tone ${id}`;
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function resultsPage(query, count, base) {
  const renderers = [];
  for (let i = 0; i < count; i++) {
    renderers.push({
      videoRenderer: {
        videoId: `srch${String(i).padStart(4, '0')}`,
        title: { runs: [{ text: `${query} result ${i + 1}` }] },
        thumbnail: { thumbnails: [{ url: `${base}/thumb.png` }] },
        lengthText: { simpleText: `${3 + (i % 3)}:0${i % 10}` },
        ownerText: { runs: [{ text: 'Loopback Channel' }] },
        viewCountText: { simpleText: `${(i + 1) * 1234} views` },
        publishedTimeText: { simpleText: `${i + 1} weeks ago` },
      },
    });
  }
  const data = { contents: { sectionListRenderer: { contents: [{ itemSectionRenderer: { contents: renderers } }] } } };
  return `<!doctype html><html><body><script>var ytInitialData = ${JSON.stringify(data)};</script></body></html>`;
}

/**
 * Starts the fixture server. Media ids decide the behaviour: "fail…" always 404, "flaky…"
 * 404 on the first request only, "slow…" trickles for a long time, anything else is served
 * in about `mediaSeconds`.
 */
export async function startFixtures({ media, mediaSeconds = 3, oembedDelayMs = 300 }) {
  const seen = new Map();
  const requests = [];
  // Extra fixed answers a test adds: path -> { type, body }.
  const routes = new Map();
  const server = http.createServer(async (req, res) => {
    const url = new URL(req.url, 'http://x');
    requests.push(url.pathname + url.search);
    const base = `http://127.0.0.1:${server.address().port}`;
    try {
      const fixed = routes.get(url.pathname);
      if (fixed) {
        res.writeHead(200, { 'content-type': fixed.type }).end(fixed.body);
        return;
      }
      if (url.pathname === '/oembed') {
        const link = url.searchParams.get('url') ?? '';
        const id = (link.match(/[?&]v=([\w-]+)/) ?? link.match(/youtu\.be\/([\w-]+)/) ?? [])[1] ?? '';
        await sleep(oembedDelayMs);
        if (!id || id.startsWith('noquick')) {
          res.writeHead(404).end('Not Found');
          return;
        }
        res.writeHead(200, { 'content-type': 'application/json' });
        res.end(JSON.stringify({ title: titleFor(id), author_name: 'Loopback Artist', thumbnail_url: `${base}/thumb.png` }));
        return;
      }
      if (url.pathname === '/thumb.png') {
        res.writeHead(200, { 'content-type': 'image/png' }).end(media.png);
        return;
      }
      if (url.pathname === '/results') {
        const q = url.searchParams.get('search_query') ?? '';
        if (q.includes('fallback')) {
          res.writeHead(503).end('unavailable');
          return;
        }
        res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
        res.end(resultsPage(q, 10, base));
        return;
      }
      const m = url.pathname.match(/^\/media\/([\w-]+)\.mp3$/);
      if (m) {
        const id = m[1];
        const n = (seen.get(id) ?? 0) + 1;
        seen.set(id, n);
        if (id.startsWith('fail') || (id.startsWith('flaky') && n === 1)) {
          res.writeHead(404).end('Not Found');
          return;
        }
        const body = media.mp3;
        res.writeHead(200, { 'content-type': 'audio/mpeg', 'content-length': body.length });
        const seconds = id.startsWith('slow') ? 120 : mediaSeconds;
        const chunks = id.startsWith('slow') ? 600 : 30;
        const size = Math.ceil(body.length / chunks);
        for (let off = 0; off < body.length && !res.destroyed; off += size) {
          res.write(body.subarray(off, off + size));
          await sleep((seconds * 1000) / chunks);
        }
        res.end();
        return;
      }
      res.writeHead(404, { 'content-type': 'application/json' }).end('{"message":"Not Found"}');
    } catch {
      res.destroy();
    }
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const base = `http://127.0.0.1:${server.address().port}`;
  return {
    base,
    requests,
    routes,
    close: () =>
      new Promise((r) => {
        server.closeAllConnections?.();
        server.close(() => r());
      }),
  };
}
