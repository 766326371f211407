// Queuing many downloads through the dev host's bridge, as the page does:
//   baseline  one start_download per download, 16 calls in flight;
//   measured  start_downloads in batches of 1000 (as the page sends), one batch at a time; and the
//             same as entries of one playlist kept as an album (the page's
//             "Download Selected" with playlist folders on).
// One download slot, its yt-dlp a stand-in that waits (the rest stay queued,
// as a big selection's do). Prints
// the time until the last download is queued for each, and their ratio, with
// the dev host's processor time meanwhile (a figure a busy machine hardly moves).
//   node --experimental-websocket bench/downloads/start_wire.mjs [downloads]
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startDevHost } from '../../tests/e2e/lib/devhost.mjs';
import { userDirs } from '../../tests/e2e/lib/home.mjs';

const N = Number(process.argv[2] ?? 5000);
const BATCH = 1000;

/** A process's resident memory now, in MiB. */
function rssMiB(pid) {
  const kb = Number(fs.readFileSync(`/proc/${pid}/status`, 'utf8').match(/^VmRSS:\s+(\d+)/m)[1]);
  return kb / 1024;
}

/** The processor time a process has used so far, in milliseconds. */
function cpuMs(pid) {
  const fields = fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  // utime and stime, the 14th and 15th fields, in clock ticks (100 a second on Linux)
  return (Number(fields[11]) + Number(fields[12])) * 10;
}

async function withHost(fn) {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'lk-bench-start-'));
  const out = fs.mkdtempSync(path.join(os.tmpdir(), 'lk-bench-start-out-'));
  // The yt-dlp of the one download let run waits, quietly: only queuing is measured.
  const tools = userDirs(home).tools;
  fs.mkdirSync(tools, { recursive: true });
  fs.writeFileSync(path.join(tools, 'yt-dlp'), '#!/bin/sh\nexec sleep 60\n', { mode: 0o755 });
  const host = await startDevHost({ home, fixtureBase: 'http://127.0.0.1:9' });
  const u = new URL(host.url);
  const ws = new WebSocket(`ws://${u.host}/bridge?token=${u.searchParams.get('token')}`);
  await new Promise((r, j) => {
    ws.onopen = r;
    ws.onerror = j;
  });
  const waiting = new Map();
  ws.onmessage = (e) => {
    const m = JSON.parse(e.data);
    if (m.id && waiting.has(m.id)) {
      waiting.get(m.id)(m);
      waiting.delete(m.id);
    }
  };
  let seq = 0;
  const call = (cmd, args) =>
    new Promise((resolve, reject) => {
      const id = ++seq;
      waiting.set(id, (m) => (m.error ? reject(new Error(`${cmd}: ${m.error}`)) : resolve(m.ok)));
      ws.send(JSON.stringify({ id, cmd, args }));
    });
  try {
    await call('save_settings', { settings: { maxConcurrentDownloads: 1, downloadPath: out } });
    const cpu0 = cpuMs(host.pid);
    const rss0 = rssMiB(host.pid);
    const ms = await fn(call, out);
    return { ms, cpu: cpuMs(host.pid) - cpu0, rssGrowthMiB: rssMiB(host.pid) - rss0 };
  } finally {
    ws.close();
    await host.stop();
    fs.rmSync(home, { recursive: true, force: true });
    fs.rmSync(out, { recursive: true, force: true });
  }
}

const item = (tag, i, out) => ({
  downloadId: `${tag}-${i}`,
  url: `https://www.youtube.com/watch?v=${tag}${String(i).padStart(10, '0')}`,
  format: 'mp3',
  quality: 'best',
  outputPath: out,
  title: `Artist ${i} - A Fairly Long Song Title (Official Music Video)`,
  ...(tag === 'p' ? { playlist: { title: 'A Long Playlist', index: i + 1, count: N, id: 'PLbench' } } : {}),
});

const singles = await withHost(async (call, out) => {
  let next = 0;
  const t0 = performance.now();
  const worker = async () => {
    while (next < N) await call('start_download', item('s', next++, out));
  };
  await Promise.all(Array.from({ length: 16 }, worker));
  return performance.now() - t0;
});

const inBatches = (tag) =>
  withHost(async (call, out) => {
    const t0 = performance.now();
    for (let i = 0; i < N; i += BATCH) {
      const downloads = [];
      for (let k = i; k < Math.min(N, i + BATCH); k++) downloads.push(item(tag, k, out));
      const answer = await call('start_downloads', { downloads });
      if (answer.refused.length) throw new Error(`refused: ${JSON.stringify(answer.refused[0])}`);
    }
    return performance.now() - t0;
  });
const batches = await inBatches('b');
const album = await inBatches('p');

const shown = (r) => `${r.ms.toFixed(0)} ms (dev host ${r.cpu} ms of processor time, ${r.rssGrowthMiB.toFixed(1)} MiB more resident)`;
console.log(`${N} downloads queued: one start_download each, 16 in flight ${shown(singles)} (baseline); start_downloads of ${BATCH} ${shown(batches)}; as one playlist's album ${shown(album)}`);
console.log(`ratio batches / baseline: ${(batches.ms / singles.ms).toFixed(3)}`);
