// The browser suite: Debian's Chromium driven by playwright-core against the dev host and the
// real back end, and against `larkspur serve` over HTTPS with a test CA (tests marked `serve`).
// Every test gets its own HOME, dev host or server, and browser context. Ends with
// "RESULT <passed> <failed> <skipped>" (a skip without an outside reason counts as failed).
import fs from 'node:fs';
import path from 'node:path';
import { chromium } from 'playwright-core';
import { ROOT, startDevHost } from './lib/devhost.mjs';
import { makeMedia, startFixtures } from './lib/fixtures.mjs';
import { makeHome } from './lib/home.mjs';
import { probeCommands, Skip } from './lib/page.mjs';
import { makeTestCertificates, startOutsideWorld, startServe } from './lib/serve.mjs';
import downloads from './specs/downloads.mjs';
import page2 from './specs/page2.mjs';
import queueSpecs from './specs/queue.mjs';
import update from './specs/update.mjs';
import hardening from './specs/hardening.mjs';
import music from './specs/music.mjs';
import serve from './specs/serve.mjs';
import language from './specs/language.mjs';
import phone from './specs/phone.mjs';

const ARTIFACTS = path.join(ROOT, 'tests/e2e/artifacts');
const only = process.argv[2] ? new RegExp(process.argv[2]) : null;
const tests = [...downloads, ...page2, ...queueSpecs, ...music, ...update, ...hardening, ...serve, ...language, ...phone].filter((t) => !only || only.test(t.name));

fs.mkdirSync(ARTIFACTS, { recursive: true });
const media = makeMedia(path.join(ARTIFACTS, 'media'));

const chromiumArgs = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];
const browser = await chromium.launch({ executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium', args: chromiumArgs });

// The server tests' certificate and the browser that trusts it (that one certificate, by its key).
let tls = null;
let serveBrowser = null;
function serverBrowser() {
  tls ??= makeTestCertificates();
  serveBrowser ??= chromium.launch({
    executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
    args: [...chromiumArgs, `--ignore-certificate-errors-spki-list=${tls.spki}`],
  });
  return serveBrowser;
}

// Tests run side by side, this many at a time: each has its own HOME, host and browser context,
// and most of a test's time is spent waiting for downloads and answers.
const JOBS = Math.max(1, Number(process.env.LARKSPUR_E2E_JOBS ?? 2));

let passed = 0;
let failed = 0;
const skipped = [];
// The commands the dev host answers, asked once (a promise, so side-by-side tests share it).
let available = null;

/** Runs one test; its report goes out in one piece when it ends, so side-by-side reports do not mix. */
async function runTest(t) {
  const out = [];
  const started = Date.now();
  const fixtures = await startFixtures({ media, ...(t.fixtures ?? {}) });
  const home = makeHome({ fixtureBase: fixtures.base, ...(t.home ?? {}) });
  let host = null;
  let context = null;
  let outside = null;
  const servers = [];
  try {
    const extraArgs = t.prepare ? await t.prepare({ fixtures, home }) : [];
    let testBrowser = browser;
    let serveAgain = null;
    if (t.serve) {
      testBrowser = await serverBrowser();
      outside = await startOutsideWorld();
      // (Re)starts the server of this test; `port` keeps the address of an earlier one, `newToken`
      // replaces the access token.
      serveAgain = async ({ port = 0, newToken = false } = {}) => {
        const s = await startServe({ home: home.home, downloads: home.music, tls, port, newToken, env: outside.env });
        servers.push(s);
        return s;
      };
      host = await serveAgain();
    } else {
      host = await startDevHost({ home: home.home, fixtureBase: fixtures.base, extraArgs });
    }
    context = await testBrowser.newContext({ viewport: { width: 1100, height: 760 }, colorScheme: 'dark', locale: 'en-US', ...(t.context ?? {}) });
    const page = await context.newPage();
    const consoleLines = [];
    page.on('console', (m) => consoleLines.push(`${m.type()}: ${m.text()}`));
    page.on('pageerror', (e) => consoleLines.push(`pageerror: ${e.message}`));
    if (!t.serve) {
      available ??= page.goto(host.url).then(() => probeCommands(page, host.url));
    }
    // Every command exists: one that did not answer the probe is a fault, never a reason to skip.
    const answered = t.serve ? null : await available;
    const missing = t.serve ? [] : (t.requires ?? []).filter((c) => !answered.has(c));
    if (missing.length) {
      failed++;
      out.push(`not ok - ${t.name} (the back end did not answer: ${missing.join(', ')})`);
      return;
    }
    const shot = async (name, which = page) => {
      await which.screenshot({ path: path.join(ARTIFACTS, `${name}.png`) });
    };
    try {
      await t.run({ page, host, home, fixtures, shot, context, consoleLines, browser: testBrowser, serveAgain, outside, tls });
      passed++;
      out.push(`ok - ${t.name} (${((Date.now() - started) / 1000).toFixed(1)}s)`);
    } catch (err) {
      if (err instanceof Skip && err.outside) {
        skipped.push(`${t.name} (${err.outside}: ${err.message})`);
        out.push(`skip - ${t.name} (${err.outside}: ${err.message})`);
        return;
      }
      if (err instanceof Skip) err = new Error(`skipped without an outside reason: ${err.message}`);
      failed++;
      out.push(`not ok - ${t.name}\n  ${String(err?.stack ?? err).split('\n').slice(0, 6).join('\n  ')}`);
      const safe = t.name.replace(/[^\w]+/g, '-').slice(0, 60);
      await page.screenshot({ path: path.join(ARTIFACTS, `FAILED-${safe}.png`) }).catch(() => undefined);
      out.push('  page console (last 15):\n    ' + consoleLines.slice(-15).join('\n    '));
      const last = servers.length ? servers[servers.length - 1] : host;
      out.push(`  ${t.serve ? 'server' : 'dev host'} stderr (last 15 lines):\n    ` + last.stderr.join('').split('\n').slice(-15).join('\n    '));
      if (outside?.attempts.length) out.push('  requests for outside addresses: ' + outside.attempts.join('; '));
    }
  } catch (err) {
    failed++;
    out.push(`not ok - ${t.name} (set-up)\n  ${err?.stack ?? err}`);
  } finally {
    await context?.close().catch(() => undefined);
    if (t.serve) for (const s of servers) await s.stop();
    else await host?.stop();
    await outside?.close();
    await fixtures.close();
    home.remove();
    console.log(out.join('\n'));
  }
}

const queue = [...tests];
const startedAt = Date.now();
await Promise.all(
  Array.from({ length: Math.min(JOBS, queue.length) }, async () => {
    while (queue.length) await runTest(queue.shift());
  }),
);
console.log(`e2e: ${tests.length} tests in ${((Date.now() - startedAt) / 1000).toFixed(1)} s, ${JOBS} at a time`);

await browser.close();
await (await serveBrowser)?.close();
tls?.remove();
console.log(`e2e: ${passed} passed, ${failed} failed, ${skipped.length} skipped`);
for (const s of skipped) console.log(`  skipped: ${s}`);
console.log(`RESULT ${passed} ${failed} ${skipped.length}`);
process.exit(failed ? 1 : 0);
