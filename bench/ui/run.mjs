// Page benchmarks in Debian's Chromium against the dev host.
//   node bench/ui/run.mjs queue     fifty downloads with 20 progress events a second each: frames per
//                                   second, then the main thread's work per second from a trace
//                                   (LK_BENCH_BASELINE=REV also measures that revision's page first)
//   node bench/ui/run.mjs queue5000 "Download Selected" of a 5000-entry playlist: the time until the last row is
//                                   queued, the longest task meanwhile, scrolling the queue, the page's heap with
//                                   5000 rows (against the same page's heap before; LK_BENCH_BASELINE=REV: that
//                                   revision's page first); run with `queue` it is printed beside the 50-row case.
//                                   Also the main thread's processor time a frame scrolling back up (a figure
//                                   a busy machine hardly moves). LK_BENCH_ASSETS=DIR measures that built page;
//                                   LK_BENCH_PROFILE=DIR keeps JavaScript profiles of the adding and the
//                                   scrolling; LK_BENCH_ADDING_TRACE=1 (or FILE.json, kept) the adding's
//                                   processor times; LK_BENCH_SCROLL_TRACE=FILE keeps the scrolling's trace;
//                                   LK_BENCH_CPU_SLOWDOWN=N runs the page's main thread N times slower (Chromium's
//                                   throttling; the back end keeps its speed), for a slower machine's figures;
//                                   LK_BENCH_SCHED=1 where the cores went while adding (each thread's time on a
//                                   core and waiting for one)
//   node bench/ui/run.mjs playlist  a 5000-entry playlist: first rows, then scrolling
//   node bench/ui/run.mjs lazy      first opening of the parts loaded on first use (drawers, playlist dialog,
//                                   the update offer's dialog); LK_BENCH_BASELINE=REV also measures that
//                                   revision's page, each page load of it right before one of this page
//   node bench/ui/run.mjs size      first-screen bytes against everything (also: node bench/ui/size.mjs;
//                                   LK_BENCH_BASELINE=REV: that revision's too)
//   node bench/ui/run.mjs startup   the splash removal time (LK_BENCH_BASELINE=REV: that revision's first)
//   node bench/ui/run.mjs           all of them
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from '../../tests/e2e/node_modules/playwright-core/index.mjs';
import { startDevHost, ROOT } from '../../tests/e2e/lib/devhost.mjs';
import { makeMedia, startFixtures } from '../../tests/e2e/lib/fixtures.mjs';
import { makeHome } from '../../tests/e2e/lib/home.mjs';
import { paste, waitReady, watchLink } from '../../tests/e2e/lib/page.mjs';
import { platformKey, signedRelease } from '../../tests/e2e/lib/update.mjs';
import { pageSizes } from './size.mjs';
import { schedSnapshot, schedSpent } from './sched.mjs';
import { mainThreadWork, recordTrace, startTrace } from './trace.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const which = process.argv[2] ?? 'all';
const SECONDS = Number(process.env.LK_BENCH_SECONDS ?? 20);
const DOWNLOADS = Number(process.env.LK_BENCH_DOWNLOADS ?? 50);
const TRACE_SECONDS = Number(process.env.LK_BENCH_TRACE_SECONDS ?? 8);
// page loads in the lazy parts' benchmark (the median is reported)
const LAZY_RUNS = Math.max(1, Number(process.env.LK_BENCH_LAZY_RUNS ?? 3));
// a git revision whose page the queue benchmark measures first, under the same load and back end
const BASELINE = process.env.LK_BENCH_BASELINE;
// the fake downloads outlast the measured window (they start while the links are pasted)
process.env.LK_BENCH_DOWNLOAD_SECONDS = String(SECONDS + 300);

const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
});

/** Counts frames and long tasks in the page between start() and stop(). */
const FRAME_PROBE = `
  window.__lkProbe = {
    frames: 0, longest: 0, longTasks: 0, running: false, t0: 0,
    start() {
      this.frames = 0; this.longest = 0; this.longTasks = 0; this.running = true; this.t0 = performance.now();
      const tick = () => { if (!this.running) return; this.frames++; requestAnimationFrame(tick); };
      requestAnimationFrame(tick);
    },
    stop() { this.running = false; const s = (performance.now() - this.t0) / 1000; return { fps: this.frames / s, seconds: s, longest: this.longest, longTasks: this.longTasks }; },
  };
  // the queue's rows, from its header "Descărcări (N)"; the downloads running, from the page's header
  // ("3 downloading · 2 queued", or an older page's "3 active downloads")
  window.queuedRows = () => Number((document.querySelector('.lk-section-queue .lk-label')?.textContent ?? '').match(/[(]([0-9][0-9,.\s\u202f]*)[)]/)?.[1]?.replace(/[^0-9]/g, '') ?? 0);
  window.runningNow = () => Number((document.querySelector('.lk-active-downloads')?.title ?? '').match(/^([0-9]+) (?:downloading|active)/)?.[1] ?? 0);
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) {
      if (!window.__lkProbe.running) continue;
      window.__lkProbe.longTasks++;
      window.__lkProbe.longest = Math.max(window.__lkProbe.longest, e.duration);
    }
  }).observe({ type: 'longtask', buffered: false });
`;

/** Builds the page of an earlier revision into a temporary folder; answers its built files' folder. */
function buildBaselinePage(rev) {
  const commit = execFileSync('git', ['-C', ROOT, 'rev-parse', '--verify', '--end-of-options', `${rev}^{commit}`], { encoding: 'utf8' }).trim();
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'lk-bench-base-'));
  process.on('exit', () => fs.rmSync(dir, { recursive: true, force: true }));
  execFileSync('sh', ['-c', 'git -C "$1" archive "$2" ui | tar -x -C "$3"', 'sh', ROOT, commit, dir]);
  fs.symlinkSync(path.join(ROOT, 'ui/node_modules'), path.join(dir, 'ui/node_modules'));
  execFileSync(process.execPath, [path.join(ROOT, 'ui/node_modules/vite/bin/vite.js'), 'build', '--logLevel', 'warn'], {
    cwd: path.join(dir, 'ui'),
    stdio: ['ignore', 'ignore', 'inherit'],
  });
  return { commit: commit.slice(0, 10), assets: path.join(dir, 'ui/dist') };
}

/** `assets`: the page's built files (else ui/dist); `prepare(fixtures)` answers more dev host arguments. */
async function withHost(homeOpts, fn, { assets, prepare } = {}) {
  const media = makeMedia(path.join(ROOT, 'tests/e2e/artifacts/media'));
  const fixtures = await startFixtures({ media, oembedDelayMs: 0 });
  const home = makeHome({ fixtureBase: fixtures.base, ...homeOpts });
  const extraArgs = prepare ? prepare(fixtures) : [];
  const host = await startDevHost({ home: home.home, fixtureBase: fixtures.base, assets, extraArgs });
  const context = await browser.newContext({ viewport: { width: 1100, height: 760 } });
  const page = await context.newPage();
  await page.addInitScript(FRAME_PROBE);
  try {
    return await fn({ page, host, home, fixtures });
  } finally {
    await context.close();
    await host.stop();
    await fixtures.close();
    home.remove();
  }
}

async function startup(assets = undefined) {
  return withHost({}, async ({ page, host }) => {
    const times = [];
    for (let i = 0; i < 5; i++) {
      await page.goto(host.url);
      await page.waitForFunction(() => performance.getEntriesByName('lk-splash-removed').length > 0);
      times.push(await page.evaluate(() => performance.getEntriesByName('lk-splash-removed')[0].startTime));
    }
    times.sort((a, b) => a - b);
    return { medianMs: times[2], runs: times.map((t) => Math.round(t)) };
  }, { assets });
}

const loadNow = () => Number(os.loadavg()[0].toFixed(2));

async function queue(assets = undefined) {
  const home = { settings: { maxConcurrentDownloads: DOWNLOADS + 5 } };
  return withHost(home, async ({ page, host, home: h }) => {
    // the fake yt-dlp takes the place of the wrapper
    const ytdlp = path.join(h.toolDir, 'yt-dlp');
    fs.copyFileSync(path.join(here, 'fake-ytdlp.py'), ytdlp);
    fs.rmSync(`${ytdlp}.manifest.json`, { force: true });
    await page.goto(host.url);
    await waitReady(page, 60000);
    await page.evaluate(() => window.__lkProbe.start());
    const idle = await new Promise((r) => setTimeout(r, 2000)).then(() => page.evaluate(() => window.__lkProbe.stop()));
    // "noquick" ids: the oEmbed fixture refuses them, so the page takes the full-information path
    // one link at a time, each in the queue before the next, so a loaded machine starts them all
    // (the queue's count is read from its header: a page may draw only the rows in view)
    for (let i = 0; i < DOWNLOADS; i++) {
      await paste(page, watchLink(`noquickbench${String(i).padStart(3, '0')}`));
      await page.waitForFunction((n) => queuedRows() >= n, i + 1, { timeout: 60000 });
    }
    // the back end runs at most ten at once (its limit); the rest wait, queued
    await page.waitForFunction((n) => runningNow() >= n, Math.min(DOWNLOADS, 10), { timeout: 180000 }).catch(async (err) => {
      throw new Error(`not all downloads started: ${await page.evaluate(() => document.querySelector('.lk-active-downloads')?.title)}; ${err.message}`);
    });
    const loadBefore = loadNow();
    await page.evaluate(() => window.__lkProbe.start());
    await page.waitForTimeout(SECONDS * 1000);
    const busy = await page.evaluate(() => window.__lkProbe.stop());
    const active = await page.evaluate(() => runningNow());
    // then, apart from the frame count (tracing slows the page a little), the main thread's work
    // LK_BENCH_TRACE_FILE=x.json keeps the trace (of the last page measured, with JavaScript samples) for a performance panel
    const trace = await recordTrace(browser, page, () => page.waitForTimeout(TRACE_SECONDS * 1000), { jsSamples: !!process.env.LK_BENCH_TRACE_FILE });
    if (process.env.LK_BENCH_TRACE_FILE) fs.writeFileSync(process.env.LK_BENCH_TRACE_FILE, JSON.stringify({ traceEvents: trace }));
    const work = mainThreadWork(trace);
    const stillActive = await page.evaluate(() => runningNow());
    return {
      downloads: DOWNLOADS,
      activeWhileMeasured: Math.min(active, stillActive),
      idleFps: idle.fps,
      ...busy,
      loadAverage: [loadBefore, loadNow()],
      mainThread: {
        ...work,
        busyMsPerSecond: Number(work.busyMsPerSecond.toFixed(1)),
        longestTaskMs: Number(work.longestTaskMs.toFixed(1)),
        longestTaskCpuMs: Number(work.longestTaskCpuMs.toFixed(1)),
      },
    };
  }, { assets });
}

const BIG = Number(process.env.LK_BENCH_BIG ?? 5000);
const SLOWDOWN = Number(process.env.LK_BENCH_CPU_SLOWDOWN ?? 1);
// LK_BENCH_SCHED=1: every thread's time on a core and waiting for one while the rows are added
const SCHED = !!process.env.LK_BENCH_SCHED;

/** The page's JavaScript heap after a collection, in bytes. */
async function heapUsed(page) {
  const cdp = await page.context().newCDPSession(page);
  try {
    await cdp.send('HeapProfiler.collectGarbage');
    return (await cdp.send('Runtime.getHeapUsage')).usedSize;
  } finally {
    await cdp.detach();
  }
}

/**
 * With LK_BENCH_PROFILE=DIR, the page's JavaScript profile of a phase is written to DIR/<phase>.cpuprofile
 * (for a performance panel; an unminified page, `npx vite build --minify false --outDir X` with
 * LK_BENCH_ASSETS=X, keeps the functions' names). Without it, nothing is recorded.
 */
async function startProfile(page) {
  const dir = process.env.LK_BENCH_PROFILE;
  if (!dir) return { stop: async () => undefined };
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Profiler.enable');
  await cdp.send('Profiler.setSamplingInterval', { interval: 200 });
  await cdp.send('Profiler.start');
  return {
    stop: async (phase) => {
      const { profile } = await cdp.send('Profiler.stop');
      fs.mkdirSync(dir, { recursive: true });
      fs.writeFileSync(path.join(dir, `${phase}.cpuprofile`), JSON.stringify(profile));
      await cdp.detach();
    },
  };
}

/** "Download Selected" of a BIG-entry playlist, two downloads allowed at once (the rest wait queued). */
async function queueSelection(assets = process.env.LK_BENCH_ASSETS || undefined) {
  const home = { playlists: { PLbig: BIG }, settings: { maxConcurrentDownloads: 2 } };
  return withHost(home, async ({ page, host, home: h }) => {
    await page.goto(host.url);
    await waitReady(page, 60000);
    if (SLOWDOWN > 1) {
      const cdp = await page.context().newCDPSession(page);
      await cdp.send('Emulation.setCPUThrottlingRate', { rate: SLOWDOWN });
    }
    await page.waitForTimeout(2000);
    const heapBefore = await heapUsed(page);
    await paste(page, 'https://www.youtube.com/playlist?list=PLbig');
    // the count as the page writes it (grouped: "5,000"; an older page: "5000")
    const label = await page.evaluate((n) => `Download Selected (${n.toLocaleString('en-US')})`, BIG);
    const plainLabel = `Download Selected (${BIG})`;
    const button = `.lk-playlist-modal button:has-text("${label}"), .lk-playlist-modal button:has-text("${plainLabel}")`;
    await page.waitForSelector(button, { timeout: 60000 });
    // the playlist listed, the two downloads that run meanwhile are the fake yt-dlp's: steady
    // progress for half a minute, as a real download's (the fixture's clip would end at once and
    // start the next yt-dlp every second, whose start-up would be what is measured)
    const ytdlp = path.join(h.toolDir, 'yt-dlp');
    fs.copyFileSync(path.join(here, 'fake-ytdlp.py'), ytdlp);
    fs.rmSync(`${ytdlp}.manifest.json`, { force: true });
    await page.waitForTimeout(500);
    // from the click to the summary, whose words say every start was answered ("Added …")
    const profiling = await startProfile(page);
    // LK_BENCH_ADDING_TRACE=1: the adding under a trace too, for its processor times (the trace
    // costs a little, so the figures above are measured without it)
    const addingTrace = process.env.LK_BENCH_ADDING_TRACE ? await startTrace(browser, page) : null;
    const schedBefore = SCHED ? schedSnapshot() : null;
    const added = await page.evaluate(
      (sel) =>
        new Promise((resolve, reject) => {
          const el = [...document.querySelectorAll('.lk-playlist-modal button')].find((b) => sel.some((t) => b.textContent?.includes(t)));
          window.__lkProbe.start();
          const t0 = performance.now();
          el.click();
          const tick = () => {
            const done = [...document.querySelectorAll('.ant-message-notice')].find((n) => /^Added\b/.test((n.textContent ?? '').trim()));
            if (done) {
              const probe = window.__lkProbe.stop();
              resolve({ ms: performance.now() - t0, summary: done.textContent.trim(), longestTaskMs: probe.longest, longTasks: probe.longTasks, rows: queuedRows() });
            } else if (performance.now() - t0 > 120000) reject(new Error('no summary within two minutes'));
            else requestAnimationFrame(tick);
          };
          requestAnimationFrame(tick);
        }),
      [label, plainLabel],
    );
    const sched = schedBefore ? schedSpent(schedBefore, schedSnapshot()) : null;
    await profiling.stop('adding');
    const addingEvents = addingTrace ? await addingTrace.stop() : null;
    // LK_BENCH_ADDING_TRACE=FILE (a .json name) keeps that trace too
    if (addingEvents && process.env.LK_BENCH_ADDING_TRACE.endsWith('.json')) fs.writeFileSync(process.env.LK_BENCH_ADDING_TRACE, JSON.stringify({ traceEvents: addingEvents }));
    const addingWork = addingEvents ? mainThreadWork(addingEvents) : null;
    await page.waitForTimeout(1000);
    const heapWithRows = await heapUsed(page);
    // scrolling the queue from top to bottom, 400 px a frame
    const scrollProfiling = await startProfile(page);
    await page.evaluate(() => window.__lkProbe.start());
    let scrolled;
    const scrollDown = async () => {
      scrolled = await page.evaluate(
      () =>
        new Promise((resolve) => {
          const el = document.querySelector('[data-testid="results-list"]');
          el.scrollTop = 0;
          const step = () => {
            el.scrollTop += 400;
            if (el.scrollTop + el.clientHeight >= el.scrollHeight - 1) resolve(el.scrollHeight);
            else requestAnimationFrame(step);
          };
          requestAnimationFrame(step);
        }),
      );
    };
    // LK_BENCH_SCROLL_TRACE=FILE keeps a performance trace of the scrolling (for a performance panel)
    if (process.env.LK_BENCH_SCROLL_TRACE) fs.writeFileSync(process.env.LK_BENCH_SCROLL_TRACE, JSON.stringify({ traceEvents: await recordTrace(browser, page, scrollDown) }));
    else await scrollDown();
    const scroll = await page.evaluate(() => window.__lkProbe.stop());
    await scrollProfiling.stop('scrolling');
    // and back up, 400 px a frame, under a trace: the main thread's processor time per frame, a
    // figure a busy machine hardly moves (frames per second it does)
    let framesUp = 0;
    const upTrace = await recordTrace(browser, page, async () => {
      framesUp = await page.evaluate(
        () =>
          new Promise((resolve) => {
            const el = document.querySelector('[data-testid="results-list"]');
            let frames = 0;
            const step = () => {
              frames++;
              el.scrollTop -= 400;
              if (el.scrollTop <= 0) resolve(frames);
              else requestAnimationFrame(step);
            };
            requestAnimationFrame(step);
          }),
      );
    });
    const up = mainThreadWork(upTrace);
    return {
      entries: BIG,
      ...(SLOWDOWN > 1 ? { cpuSlowdown: SLOWDOWN } : {}),
      rowsQueued: added.rows,
      summary: added.summary,
      lastRowQueuedMs: Math.round(added.ms),
      longestTaskWhileAddingMs: Math.round(added.longestTaskMs),
      longTasksWhileAdding: added.longTasks,
      ...(sched ? { addingSched: sched.slice(0, 16) } : {}),
      ...(addingWork ? { addingCpu: { busyMs: Math.round(addingWork.busyMsPerSecond * addingWork.seconds), longestTaskCpuMs: Number(addingWork.longestTaskCpuMs.toFixed(1)), tasksOver30msCpu: addingWork.tasksOver30msCpu, topEvents: addingWork.topEvents } } : {}),
      scrollFps: Number(scroll.fps.toFixed(1)),
      scrollSeconds: Number(scroll.seconds.toFixed(2)),
      scrolledPx: scrolled,
      longestTaskWhileScrollingMs: Math.round(scroll.longest),
      scrollCpuMsPerFrame: Number(((up.busyMsPerSecond * up.seconds) / framesUp).toFixed(2)),
      longestTaskWhileScrollingCpuMs: Number(up.longestTaskCpuMs.toFixed(1)),
      rowsDrawn: await page.$$eval('.lk-queue-row', (r) => r.length),
      rowHeights: await page.$$eval('.lk-queue-item', (r) => [...new Set(r.map((e) => e.getBoundingClientRect().height))]),
      heapBeforeMB: Number((heapBefore / 2 ** 20).toFixed(1)),
      heapWithRowsMB: Number((heapWithRows / 2 ** 20).toFixed(1)),
    };
  }, { assets });
}

async function playlist() {
  return withHost({ playlists: { PLbench: 5000 } }, async ({ page, host }) => {
    await page.addInitScript(() => {
      // note when the playlist's answer arrives, and when the first row is drawn
      const Orig = window.WebSocket;
      window.WebSocket = class extends Orig {
        constructor(...a) {
          super(...a);
          this.addEventListener('message', (e) => {
            if (typeof e.data === 'string' && e.data.includes('"playlistCount"')) window.__lkAnswerAt = performance.now();
          });
        }
      };
      new MutationObserver(() => {
        if (window.__lkAnswerAt && !window.__lkFirstRowAt && document.querySelector('.lk-pl-row')) window.__lkFirstRowAt = performance.now();
      }).observe(document, { childList: true, subtree: true });
    });
    await page.goto(host.url);
    await waitReady(page, 60000);
    await paste(page, 'https://www.youtube.com/playlist?list=PLbench');
    await page.waitForSelector('.lk-pl-row', { timeout: 60000 });
    const firstRowsMs = await page.evaluate(() => window.__lkFirstRowAt - window.__lkAnswerAt);
    await page.waitForTimeout(300);
    await page.evaluate(() => window.__lkProbe.start());
    await page.evaluate(
      () =>
        new Promise((resolve) => {
          const el = document.querySelector('[data-testid="playlist-scroll"]');
          const step = () => {
            el.scrollTop += 400;
            if (el.scrollTop + el.clientHeight >= el.scrollHeight - 1) resolve();
            else requestAnimationFrame(step);
          };
          requestAnimationFrame(step);
        }),
    );
    const scroll = await page.evaluate(() => window.__lkProbe.stop());
    await page.waitForTimeout(200);
    const lastRow = await page.$$eval('.lk-pl-row', (r) => Math.max(...r.map((x) => Number(x.dataset.index))));
    return { entries: 5000, firstRowsMs, scrollFps: scroll.fps, scrollSeconds: scroll.seconds, longestTaskMs: scroll.longest, reachedRow: lastRow + 1 };
  });
}

/**
 * Milliseconds from the action that opens a lazily loaded part (for the first time) until the
 * part's content is shown (in the page, not hidden) and a frame has been drawn.
 */
async function openTime(page, action, ready) {
  return page.evaluate(
    ({ action, ready }) =>
      new Promise((resolve, reject) => {
        const t0 = performance.now();
        if (action.click) document.querySelector(action.click).click();
        else {
          const dt = new DataTransfer();
          dt.setData('text/plain', action.paste);
          document.body.dispatchEvent(new ClipboardEvent('paste', { clipboardData: dt, bubbles: true, cancelable: true }));
        }
        const tick = () => {
          if (document.querySelector(ready)?.checkVisibility()) requestAnimationFrame(() => resolve(performance.now() - t0));
          else if (performance.now() - t0 > 20000) reject(new Error('not shown: ' + ready));
          else requestAnimationFrame(tick);
        };
        tick();
      }),
    { action, ready },
  );
}

/** The lazily loaded parts of one page (its built files: `assets`), opened after each load of it by `measure(page)`. */
function lazyPage(assets, fn) {
  // the update offer: a signed loopback manifest, at first for an older version (no offer at start-up)
  const { pubkey, signature } = signedRelease();
  let fixturesOf = null;
  const offer = (version) =>
    fixturesOf.routes.set('/update/latest.json', {
      type: 'application/json',
      body: JSON.stringify({
        version,
        notes: 'Bench release notes',
        pub_date: '2026-01-01T00:00:00Z',
        platforms: { [platformKey()]: { url: `${fixturesOf.base}/update/release.bin`, signature } },
      }),
    });
  const prepare = (fixtures) => {
    fixturesOf = fixtures;
    offer('0.0.1');
    return ['--update-endpoint', `${fixtures.base}/update/latest.json`, '--update-pubkey', pubkey];
  };
  const runs = { settings: [], history: [], playlist: [], update: [] };
  const measure = async (page, host) => {
    offer('0.0.1');
    await page.goto(host.url);
    await waitReady(page, 60000);
    // a user's first click comes seconds after the window opens: the page fetches these parts meanwhile
    await page.waitForTimeout(3000);
    runs.settings.push(await openTime(page, { click: 'button[title="Settings"]' }, '.lk-settings-drawer .lk-settings .ant-select'));
    await page.keyboard.press('Escape');
    await page.waitForSelector('.lk-settings-drawer', { state: 'hidden' });
    runs.history.push(await openTime(page, { click: 'button[title="History"]' }, '.lk-history-drawer .ant-drawer-body > *'));
    await page.keyboard.press('Escape');
    await page.waitForSelector('.lk-history-drawer', { state: 'hidden' });
    runs.playlist.push(await openTime(page, { paste: 'https://www.youtube.com/playlist?list=PLlazy' }, '.lk-playlist-modal .ant-modal-body'));
    await page.keyboard.press('Escape');
    await page.waitForSelector('.lk-playlist-modal', { state: 'hidden' });
    // the update flow: "Check for updates" until the offer's dialog shows (the check's round trip included)
    offer('99.0.0');
    runs.update.push(await openTime(page, { click: '.lk-version-pill button[aria-label="Check for updates"]' }, '.ant-modal-confirm .ant-modal-confirm-title'));
    await page.click('.ant-modal-confirm button:has-text("Later")');
    await page.waitForSelector('.ant-modal-confirm', { state: 'hidden' });
  };
  const summary = () => {
    const median = (xs) => {
      const s = [...xs].sort((a, b) => a - b);
      return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
    };
    return Object.fromEntries(Object.entries(runs).map(([k, v]) => [k, { medianMs: median(v), runs: v.map((x) => Math.round(x)) }]));
  };
  return withHost({ playlists: { PLlazy: 50 } }, ({ page, host }) => fn(() => measure(page, host), summary), { assets, prepare });
}

/** First openings of this page's lazy parts; with a baseline's built files, of both, a load of the baseline before each of this page. */
async function lazyParts(baseAssets = undefined) {
  if (!baseAssets)
    return lazyPage(undefined, async (measure, summary) => {
      for (let i = 0; i < LAZY_RUNS; i++) await measure();
      return { page: summary() };
    });
  return lazyPage(baseAssets, (measureBase, baseSummary) =>
    lazyPage(undefined, async (measure, summary) => {
      for (let i = 0; i < LAZY_RUNS; i++) {
        await measureBase();
        await measure();
      }
      return { baseline: baseSummary(), page: summary() };
    }),
  );
}

const baseline = (() => {
  let built = null;
  return () => (built ??= buildBaselinePage(BASELINE));
})();
const out = { machine: `${os.cpus().length} cores`, chromium: browser.version() };
if (which === 'all' || which === 'size') {
  out.size = pageSizes();
  if (BASELINE) out.sizeBaseline = { revision: baseline().commit, ...pageSizes(baseline().assets) };
}
if (which === 'all' || which === 'lazy') {
  const lazy = await lazyParts(BASELINE ? baseline().assets : undefined);
  out.lazy = lazy.page;
  if (lazy.baseline) out.lazyBaseline = { revision: baseline().commit, ...lazy.baseline };
}
if ((which === 'all' || which === 'startup') && BASELINE) out.splashRemovalBaseline = { revision: baseline().commit, ...(await startup(baseline().assets)) };
if (which === 'all' || which === 'startup') out.splashRemoval = await startup();
if ((which === 'all' || which === 'queue') && BASELINE) {
  const base = baseline();
  out.queueBaseline = { revision: base.commit, ...(await queue(base.assets)) };
}
if (which === 'all' || which === 'queue') out.queue = await queue();
if ((which === 'all' || which === 'queue' || which === 'queue5000') && BASELINE) out.queueBigBaseline = { revision: baseline().commit, ...(await queueSelection(baseline().assets)) };
if (which === 'all' || which === 'queue' || which === 'queue5000') out.queueBig = await queueSelection();
if (which === 'all' || which === 'playlist') out.playlist = await playlist();
await browser.close();
console.log(JSON.stringify(out, null, 2));
const queueLine = (q) =>
  `${q.fps.toFixed(1)} fps with ${q.downloads} downloads (idle ${q.idleFps.toFixed(1)} fps), longest task ${q.longest.toFixed(0)} ms ` +
  `(the page sees tasks over 50 ms only; traced: longest ${q.mainThread.longestTaskMs.toFixed(0)} ms, ${q.mainThread.tasksOver30ms} over 30 ms; ` +
  `in processor time longest ${q.mainThread.longestTaskCpuMs.toFixed(0)} ms, ${q.mainThread.tasksOver30msCpu} over 30 ms), ` +
  `main thread busy ${q.mainThread.busyMsPerSecond.toFixed(0)} ms/s (scripting ${q.mainThread.byCategoryMsPerSecond.scripting}, ` +
  `rendering ${q.mainThread.byCategoryMsPerSecond.rendering}, painting ${q.mainThread.byCategoryMsPerSecond.painting}), load average ${q.loadAverage.join(' → ')}`;
if (out.queueBaseline) console.log(`queue, baseline ${out.queueBaseline.revision}: ${queueLine(out.queueBaseline)}`);
if (out.queue) console.log(`queue: ${queueLine(out.queue)}`);
if (out.queue && out.queueBaseline)
  console.log(`queue: main-thread work ${(out.queue.mainThread.busyMsPerSecond / out.queueBaseline.mainThread.busyMsPerSecond).toFixed(2)} × the baseline's`);
const bigLine = (b) =>
  `${b.cpuSlowdown ? `(page ${b.cpuSlowdown} × slower) ` : ''}Download Selected of ${b.entries} → last row queued ${b.lastRowQueuedMs} ms (${b.rowsQueued} rows; "${b.summary}"), longest task meanwhile ${b.longestTaskWhileAddingMs} ms ` +
  `(${b.longTasksWhileAdding} over 50 ms${b.addingCpu ? `; traced, in processor time: longest ${b.addingCpu.longestTaskCpuMs} ms, ${b.addingCpu.tasksOver30msCpu} over 30 ms` : ''}); scrolling the queue ${b.scrollFps} fps, longest task ${b.longestTaskWhileScrollingMs} ms, ${b.rowsDrawn} rows drawn; ` +
  `main thread ${b.scrollCpuMsPerFrame} ms of processor time a frame scrolling (longest task ${b.longestTaskWhileScrollingCpuMs} ms); ` +
  `JS heap ${b.heapWithRowsMB} MB with the rows (${b.heapBeforeMB} MB before: ${(b.heapWithRowsMB / b.heapBeforeMB).toFixed(2)} ×)`;
if (out.queueBigBaseline) console.log(`queue of ${out.queueBigBaseline.entries}, baseline ${out.queueBigBaseline.revision}: ${bigLine(out.queueBigBaseline)}`);
if (out.queueBig) console.log(`queue of ${out.queueBig.entries}: ${bigLine(out.queueBig)}`);
const schedLine = (b) => b.addingSched.slice(0, 8).map((r) => `${r.program}/${r.thread} ran ${r.runMs} waited ${r.waitMs}`).join(', ');
if (out.queueBigBaseline?.addingSched) console.log(`queue of ${out.queueBigBaseline.entries}, baseline, threads while adding (ms): ${schedLine(out.queueBigBaseline)}`);
if (out.queueBig?.addingSched) console.log(`queue of ${out.queueBig.entries}, threads while adding (ms): ${schedLine(out.queueBig)}`);
if (out.queueBig && out.queueBigBaseline)
  console.log(`queue of ${out.queueBig.entries}: last row queued ${(out.queueBig.lastRowQueuedMs / out.queueBigBaseline.lastRowQueuedMs).toFixed(2)} × the baseline's time`);
if (out.playlist) console.log(`playlist: first rows ${out.playlist.firstRowsMs.toFixed(0)} ms after the answer, scrolling ${out.playlist.scrollFps.toFixed(1)} fps, longest task ${out.playlist.longestTaskMs.toFixed(0)} ms`);
if (out.sizeBaseline) console.log(`first screen, baseline ${out.sizeBaseline.revision}: ${(out.sizeBaseline.firstScreen / 1024).toFixed(1)} KiB gzipped, everything ${(out.sizeBaseline.everything / 1024).toFixed(1)} KiB`);
if (out.size) console.log(`first screen ${(out.size.firstScreen / 1024).toFixed(1)} KiB gzipped, everything ${(out.size.everything / 1024).toFixed(1)} KiB: ratio ${(out.size.firstScreen / out.size.everything).toFixed(3)}`);
const openings = (lazy) => Object.entries(lazy).filter(([k]) => k !== 'revision').map(([k, v]) => `${k} ${v.medianMs.toFixed(0)} ms`).join(', ');
if (out.lazyBaseline) console.log(`first opening, baseline ${out.lazyBaseline.revision} (median of ${LAZY_RUNS}): ${openings(out.lazyBaseline)}`);
if (out.lazy) console.log(`first opening (median of ${LAZY_RUNS}): ${openings(out.lazy)}`);
if (out.lazy && out.lazyBaseline)
  console.log('first opening: ' + Object.keys(out.lazy).map((k) => `${k} ${(out.lazy[k].medianMs / out.lazyBaseline[k].medianMs).toFixed(2)}`).join(', ') + ' × the baseline\'s');
if (out.splashRemovalBaseline) console.log(`splash removed, baseline ${out.splashRemovalBaseline.revision}: ${out.splashRemovalBaseline.medianMs.toFixed(0)} ms after navigation start (median of 5)`);
if (out.splashRemoval) console.log(`splash removed ${out.splashRemoval.medianMs.toFixed(0)} ms after navigation start (median of 5)`);
