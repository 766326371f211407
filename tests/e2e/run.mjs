// The browser suite: Debian's Chromium driven by playwright-core against the dev host and the
// real back end. Every test gets its own HOME, dev host and browser context. Ends with
// "RESULT <passed> <failed>".
import fs from 'node:fs';
import path from 'node:path';
import { chromium } from 'playwright-core';
import { ROOT, startDevHost } from './lib/devhost.mjs';
import { makeMedia, startFixtures } from './lib/fixtures.mjs';
import { makeHome } from './lib/home.mjs';
import { probeCommands, Skip } from './lib/page.mjs';
import downloads from './specs/downloads.mjs';
import page2 from './specs/page2.mjs';
import update from './specs/update.mjs';
import hardening from './specs/hardening.mjs';

const ARTIFACTS = path.join(ROOT, 'tests/e2e/artifacts');
const only = process.argv[2] ? new RegExp(process.argv[2]) : null;
const tests = [...downloads, ...page2, ...update, ...hardening].filter((t) => !only || only.test(t.name));

fs.mkdirSync(ARTIFACTS, { recursive: true });
const media = makeMedia(path.join(ARTIFACTS, 'media'));

const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
  args: [
    '--headless',
    '--no-sandbox',
    '--disable-gpu',
    '--disable-quic',
    '--no-first-run',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
  ],
});

let passed = 0;
let failed = 0;
const skipped = [];
let available = null;

for (const t of tests) {
  const started = Date.now();
  const fixtures = await startFixtures({ media, ...(t.fixtures ?? {}) });
  const home = makeHome({ fixtureBase: fixtures.base, ...(t.home ?? {}) });
  let host = null;
  let context = null;
  try {
    const extraArgs = t.prepare ? await t.prepare({ fixtures, home }) : [];
    host = await startDevHost({ home: home.home, fixtureBase: fixtures.base, extraArgs });
    context = await browser.newContext({ viewport: { width: 1100, height: 760 }, colorScheme: 'dark' });
    const page = await context.newPage();
    const consoleLines = [];
    page.on('console', (m) => consoleLines.push(`${m.type()}: ${m.text()}`));
    page.on('pageerror', (e) => consoleLines.push(`pageerror: ${e.message}`));
    if (available === null) {
      await page.goto(host.url);
      available = await probeCommands(page, host.url);
    }
    // Every command exists: one that did not answer the probe is a fault, never a reason to skip.
    const missing = (t.requires ?? []).filter((c) => !available.has(c));
    if (missing.length) {
      failed++;
      console.log(`not ok - ${t.name} (the back end did not answer: ${missing.join(', ')})`);
      continue;
    }
    const shot = async (name) => {
      await page.screenshot({ path: path.join(ARTIFACTS, `${name}.png`) });
    };
    try {
      await t.run({ page, host, home, fixtures, shot, context, consoleLines });
      passed++;
      console.log(`ok - ${t.name} (${((Date.now() - started) / 1000).toFixed(1)}s)`);
    } catch (err) {
      if (err instanceof Skip && err.outside) {
        skipped.push(`${t.name} (${err.outside}: ${err.message})`);
        console.log(`skip - ${t.name} (${err.outside}: ${err.message})`);
        continue;
      }
      if (err instanceof Skip) err = new Error(`skipped without an outside reason: ${err.message}`);
      failed++;
      console.log(`not ok - ${t.name}\n  ${String(err?.stack ?? err).split('\n').slice(0, 6).join('\n  ')}`);
      const safe = t.name.replace(/[^\w]+/g, '-').slice(0, 60);
      await page.screenshot({ path: path.join(ARTIFACTS, `FAILED-${safe}.png`) }).catch(() => undefined);
      console.log('  page console (last 15):\n    ' + consoleLines.slice(-15).join('\n    '));
      console.log('  dev host stderr (last 15 lines):\n    ' + host.stderr.join('').split('\n').slice(-15).join('\n    '));
    }
  } catch (err) {
    failed++;
    console.log(`not ok - ${t.name} (set-up)\n  ${err?.stack ?? err}`);
  } finally {
    await context?.close().catch(() => undefined);
    await host?.stop();
    await fixtures.close();
    home.remove();
  }
}

await browser.close();
console.log(`e2e: ${passed} passed, ${failed} failed, ${skipped.length} skipped`);
for (const s of skipped) console.log(`  skipped: ${s}`);
console.log(`RESULT ${passed} ${failed}`);
process.exit(failed ? 1 : 0);
