// Events delivered by `larkspur serve` to 1, 10 and 50 connected pages while 10 downloads report
// progress (a fake yt-dlp, 20 reports a second each), and the server's memory with 50 pages.
//   node bench/serve/run.mjs
// Each page is a plain WebSocket client (signed in with the token, Origin the server's own).
// "sent" is what the reference page, connected all along, received in the same window: every
// page should receive as many. The 1-page round is the baseline of the per-page rate.
//   LK_BENCH_WINDOW_SECONDS  length of each counting window (default 8)
import { spawn } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';
import { makeHome, homeEnv, userDirs } from '../../tests/e2e/lib/home.mjs';
import { LARKSPUR } from '../../tests/e2e/lib/serve.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const WINDOW = Number(process.env.LK_BENCH_WINDOW_SECONDS ?? 8);
const DOWNLOADS = 10;
const ROUNDS = [1, 10, 50];
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** A minimal WebSocket client: text frames in (events counted, replies resolved), masked text frames out. */
function connect(origin, token) {
  return new Promise((resolve, reject) => {
    const u = new URL(origin);
    const req = http.request({
      host: u.hostname,
      port: u.port,
      path: `/bridge?token=${token}`,
      headers: {
        Connection: 'Upgrade',
        Upgrade: 'websocket',
        'Sec-WebSocket-Version': '13',
        'Sec-WebSocket-Key': crypto.randomBytes(16).toString('base64'),
        Origin: origin,
      },
    });
    req.on('error', reject);
    req.on('response', (res) => reject(new Error(`socket refused: ${res.statusCode}`)));
    req.on('upgrade', (_res, socket) => {
      const client = { events: 0, counting: false, seen: new Set(), replies: new Map(), nextId: 1, socket };
      let buf = Buffer.alloc(0);
      socket.on('data', (chunk) => {
        buf = Buffer.concat([buf, chunk]);
        for (;;) {
          if (buf.length < 2) return;
          const op = buf[0] & 0x0f;
          let len = buf[1] & 0x7f;
          let at = 2;
          if (len === 126) {
            if (buf.length < 4) return;
            len = buf.readUInt16BE(2);
            at = 4;
          } else if (len === 127) {
            if (buf.length < 10) return;
            len = Number(buf.readBigUInt64BE(2));
            at = 10;
          }
          if (buf.length < at + len) return;
          const body = buf.subarray(at, at + len);
          buf = buf.subarray(at + len);
          if (op === 0x9) send(socket, body, 0xa); // ping: pong
          if (op !== 0x1) continue;
          const msg = JSON.parse(body.toString('utf8'));
          if (msg.event === 'download_progress') {
            client.seen.add(msg.payload?.id);
            if (client.counting) client.events++;
          } else if (typeof msg.id === 'number') client.replies.get(msg.id)?.(msg);
        }
      });
      socket.on('error', () => undefined);
      client.call = (cmd, args) =>
        new Promise((r) => {
          const id = client.nextId++;
          client.replies.set(id, r);
          send(socket, Buffer.from(JSON.stringify({ id, cmd, args })), 0x1);
        });
      client.close = () => socket.destroy();
      resolve(client);
    });
    req.end();
  });
}

function send(socket, payload, op) {
  const mask = crypto.randomBytes(4);
  const head = payload.length < 126 ? Buffer.from([0x80 | op, 0x80 | payload.length]) : Buffer.from([0x80 | op, 0x80 | 126, payload.length >> 8, payload.length & 0xff]);
  const body = Buffer.from(payload);
  for (let i = 0; i < body.length; i++) body[i] ^= mask[i % 4];
  socket.write(Buffer.concat([head, mask, body]));
}

function rssKiB(pid) {
  const m = fs.readFileSync(`/proc/${pid}/status`, 'utf8').match(/^VmRSS:\s+(\d+) kB/m);
  return Number(m[1]);
}

const home = makeHome({ fixtureBase: 'http://127.0.0.1:9', settings: { maxConcurrentDownloads: DOWNLOADS + 2, autoStartDownloads: false } });
const ytdlp = path.join(home.toolDir, 'yt-dlp');
fs.copyFileSync(path.join(here, '../ui/fake-ytdlp.py'), ytdlp);
fs.rmSync(`${ytdlp}.manifest.json`, { force: true });

const proc = spawn(LARKSPUR, ['serve', '--listen', '127.0.0.1:0', '--downloads', home.music], {
  env: { ...homeEnv(home.home), LK_BENCH_DOWNLOAD_SECONDS: String(WINDOW * ROUNDS.length * 3 + 60) },
  stdio: ['ignore', 'pipe', 'inherit'],
});
const clients = [];
try {
  const origin = await new Promise((resolve, reject) => {
    proc.on('exit', (code) => reject(new Error(`larkspur serve exited with ${code}`)));
    readline.createInterface({ input: proc.stdout }).on('line', (line) => {
      const m = line.match(/listening on (http:\/\/127\.0\.0\.1:\d+)\//);
      if (m) resolve(m[1]);
    });
  });
  const token = fs.readFileSync(path.join(userDirs(home.home).settings, 'serve-token'), 'utf8').trim();
  const reference = await connect(origin, token);
  for (const tool of ['ensure_ytdlp', 'ensure_deno', 'ensure_ffmpeg']) await reference.call(tool, {});
  for (let i = 0; i < DOWNLOADS; i++) {
    const id = `bench${i}`;
    const r = await reference.call('start_download', { downloadId: id, url: `https://www.youtube.com/watch?v=bench${i}`, format: 'mp3', quality: 'best', outputPath: home.music, title: `Bench ${i}` });
    if (r.error) throw new Error(`start_download: ${r.error}`);
  }
  // Every download reporting, then a little longer, before anything is counted.
  for (let waited = 0; reference.seen.size < DOWNLOADS; waited += 250) {
    if (waited > 60000) throw new Error(`only ${reference.seen.size} downloads report progress`);
    await sleep(250);
  }
  await sleep(2000);
  const rssBefore = rssKiB(proc.pid);

  const results = [];
  let rssWith50 = null;
  for (const n of ROUNDS) {
    const pages = [];
    for (let i = 0; i < n; i++) pages.push(await connect(origin, token));
    clients.push(...pages);
    await sleep(1000);
    for (const c of [reference, ...pages]) {
      c.events = 0;
      c.counting = true;
    }
    await sleep(WINDOW * 1000);
    for (const c of [reference, ...pages]) c.counting = false;
    // Frames already on their way are let in before the counts are compared.
    await sleep(300);
    if (n === 50) rssWith50 = rssKiB(proc.pid);
    const counts = pages.map((c) => c.events).sort((a, b) => a - b);
    results.push({ pages: n, sent: reference.events, min: counts[0], median: counts[Math.floor(counts.length / 2)], max: counts[counts.length - 1] });
    for (const c of pages) c.close();
    await sleep(500);
  }

  const base = results[0].min / WINDOW;
  console.log(`${DOWNLOADS} downloads at 20 reports/s each; ${WINDOW}s windows`);
  for (const r of results) {
    const perPage = r.min / WINDOW;
    console.log(
      `${String(r.pages).padStart(2)} pages: sent ${r.sent}, received per page min ${r.min} / median ${r.median} / max ${r.max} ` +
        `(${(r.min / r.sent).toFixed(3)} of sent); ${perPage.toFixed(1)} events/s per page, ${(perPage * r.pages).toFixed(0)} events/s in all; ` +
        `per-page rate against 1 page: ${(perPage / base).toFixed(3)}`,
    );
  }
  const grown = rssWith50 - rssBefore;
  console.log(`memory: VmRSS ${rssBefore} KiB with the reference page, ${rssWith50} KiB with 50 pages more: ${(grown / 50).toFixed(1)} KiB per page`);
} finally {
  for (const c of clients) c.close();
  proc.kill('SIGTERM');
  await new Promise((r) => (proc.exitCode !== null ? r() : proc.on('exit', r)));
  home.remove();
}
