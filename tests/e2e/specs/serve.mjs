// `larkspur serve` in a browser: HTTPS with the run's test CA, the token turned into a cookie, a
// phone-sized page that searches, queues, watches and saves a download, pages that share one
// queue, and a page that lives through a restart of its server.
import fs from 'node:fs';
import path from 'node:path';
import { titleFor } from '../lib/fixtures.mjs';
import { assert, paste, waitMessage, waitProgress, waitReady, watchLink } from '../lib/page.mjs';
import { callFromPage } from '../lib/serve.mjs';

const PHONE = { viewport: { width: 390, height: 844 }, isMobile: true, hasTouch: true, deviceScaleFactor: 2 };
const row = (status) => `.lk-queue-row[data-status="${status}"]`;

/** Signs a new page in with the token (as the printed address does) and waits for the page. */
async function signIn(page, host) {
  const response = await page.goto(host.url);
  assert(response.ok(), `the page loads (${response.status()})`);
  await waitReady(page);
}

/** The queue row's progress (0..100), or null while it shows none. */
function progressOf(page, id) {
  return page.evaluate((id) => {
    const bar = document.querySelector(`.lk-queue-row[data-id="${id}"] [role="progressbar"]`);
    return bar ? Number(bar.getAttribute('aria-valuenow')) : null;
  }, id);
}

/** The only queue row's download id, once there is one. */
async function onlyRowId(page) {
  await page.waitForSelector('.lk-queue-row', { timeout: 20000 });
  const ids = await page.$$eval('.lk-queue-row', (rows) => rows.map((r) => r.getAttribute('data-id')));
  assert(ids.length === 1, `one queue row, got ${ids.length}`);
  return ids[0];
}

/** Clicks "Save to device" on a completed row and returns what the browser saved. */
async function saveToDevice(page, id) {
  const link = `.lk-queue-row[data-id="${id}"] a.lk-save-device`;
  await page.waitForSelector(link);
  const [download] = await Promise.all([page.waitForEvent('download'), page.click(link)]);
  const saved = await download.path();
  return { name: download.suggestedFilename(), bytes: fs.readFileSync(saved) };
}

/** Fails when anything of the page sticks out past the screen's right edge. */
async function fitsWidth(page, what) {
  const over = await page.evaluate(() => {
    const w = document.documentElement.clientWidth;
    const out = [];
    for (const el of document.querySelectorAll('.lk-layout *')) {
      const r = el.getBoundingClientRect();
      if (r.width > 0 && r.height > 0 && r.right > w + 0.5 && getComputedStyle(el).visibility !== 'hidden') out.push(`${el.className || el.tagName} (${Math.round(r.right)})`);
    }
    return { width: document.documentElement.scrollWidth, out: out.slice(0, 5) };
  });
  assert(over.width <= 390 && over.out.length === 0, `${what}: nothing wider than the phone (${JSON.stringify(over)})`);
}

export default [
  {
    name: 'server over HTTPS: the token becomes a cookie; a phone searches, queues, watches and saves a download byte for byte',
    serve: true,
    context: PHONE,
    home: { searchIdPrefix: 'tone' },
    async run({ page, host, home, shot, context, outside }) {
      const response = await page.goto(host.url);
      assert(response.ok(), `the page loads (${response.status()})`);
      // The token went into a cookie the page's scripts cannot read, and left the address.
      assert(page.url() === `${host.origin}/`, `the address without the token: ${page.url()}`);
      const cookie = (await context.cookies()).find((c) => c.name === '__Host-larkspur_token');
      assert(cookie && cookie.httpOnly && cookie.secure && cookie.sameSite === 'Strict', `the sign-in cookie: ${JSON.stringify(cookie)}`);
      assert((await page.evaluate(() => document.cookie)) === '', 'the cookie is not readable by the page');
      await waitReady(page);
      // The server's face: the folder tag chooses a folder on the server.
      await page.waitForSelector(`.lk-folder-tag[aria-label="Choose download folder ${home.music}"]`);
      await fitsWidth(page, 'empty');
      await shot('serve-phone-empty');

      await page.fill('#lk-main-input', 'loopback songs');
      await page.press('#lk-main-input', 'Enter');
      // The server reaches no YouTube here: yt-dlp's search answers.
      await page.waitForSelector('.lk-result-row >> text="Fallback result 1"', { timeout: 30000 });
      await fitsWidth(page, 'results');
      await shot('serve-phone-results');
      const first = page.locator('.lk-result-row', { has: page.locator('.lk-title', { hasText: /^Fallback result 1$/ }) });
      await first.locator('button.lk-cta-subtle').click();

      const id = await onlyRowId(page);
      await waitProgress(page, { id, timeout: 30000 });
      await fitsWidth(page, 'downloading');
      await shot('serve-phone-downloading');
      await page.waitForSelector(`${row('completed')}[data-id="${id}"]`, { timeout: 40000 });
      await fitsWidth(page, 'completed');
      await shot('serve-phone-completed');
      // No "Open Folder" on a server.
      assert((await page.$(`${row('completed')} >> text=Open Folder`)) === null, 'no Open Folder on a server');

      const files = fs.readdirSync(home.music).filter((f) => f.endsWith('.mp3'));
      assert(files.length === 1, `one file in the downloads folder: ${files}`);
      const saved = await saveToDevice(page, id);
      assert(saved.name === files[0], `saved under the file's name: ${saved.name} vs ${files[0]}`);
      assert(saved.bytes.equals(fs.readFileSync(path.join(home.music, files[0]))), 'the saved bytes are the file');
      assert(outside.attempts.every((a) => !/127\.0\.0\.1/.test(a)), `loopback never went through the proxy: ${outside.attempts}`);
    },
  },
  {
    name: 'server: two pages see one queue and its progress; a page opened after the download finished shows it',
    serve: true,
    fixtures: { mediaSeconds: 8 },
    async run({ page, host, browser, shot }) {
      // A second device: its own browser profile, signed in with the token too.
      const other = await browser.newContext({ ...PHONE, colorScheme: 'dark' });
      try {
        const phone = await other.newPage();
        await signIn(page, host);
        await signIn(phone, host);
        await paste(page, watchLink('tone42'));
        const id = await onlyRowId(page);
        // The phone did not start it, yet shows it, with its progress.
        assert((await onlyRowId(phone)) === id, 'the same download on the phone');
        await waitProgress(page, { id, above: 10, below: 90, timeout: 30000 });
        const [a, b] = [await progressOf(page, id), await progressOf(phone, id)];
        assert(a !== null && b !== null && b > 0 && b < 100 && Math.abs(a - b) <= 15, `both pages show the progress (${a}% and ${b}%)`);
        await shot('serve-two-pages-desktop');
        await shot('serve-two-pages-phone', phone);
        for (const p of [page, phone]) await p.waitForSelector(`${row('completed')}[data-id="${id}"] >> text=${titleFor('tone42')}`, { timeout: 40000 });

        // Opened afterwards, on a third device.
        const late = await browser.newContext({ colorScheme: 'dark' });
        try {
          const latePage = await late.newPage();
          await signIn(latePage, host);
          await latePage.waitForSelector(`${row('completed')}[data-id="${id}"] a.lk-save-device`, { timeout: 15000 });
          const saved = await saveToDevice(latePage, id);
          assert(saved.bytes.length > 10000, 'the file comes to the late page too');
        } finally {
          await late.close();
        }
      } finally {
        await other.close();
      }
    },
  },
  {
    name: 'server restarted mid-download: the page shows "Reconnecting…", reconnects and shows the download as it really is',
    serve: true,
    fixtures: { mediaSeconds: 14 },
    home: { settings: { autoStartDownloads: false } },
    async run({ page, host, home, serveAgain, shot }) {
      await signIn(page, host);
      await paste(page, watchLink('tone77'));
      // With auto-start off the row waits for Start.
      const id = await onlyRowId(page);
      await page.click(`.lk-queue-row[data-id="${id}"] .lk-start`);
      await waitProgress(page, { id, above: 5, timeout: 30000 });
      await host.stop();
      await page.waitForSelector('.lk-reconnecting[role="status"] >> text=Reconnecting…', { timeout: 10000 });
      await shot('serve-reconnecting');
      // A call made while away waits for the server: the folder picker opens, and lists the
      // folders once the server is back.
      fs.mkdirSync(path.join(home.music, 'Albums'));
      await page.click('.lk-folder-tag');
      await page.waitForSelector('.lk-folder-picker [aria-busy="true"]', { timeout: 5000 });
      const again = await serveAgain({ port: host.port });
      await page.waitForSelector('.lk-reconnecting', { state: 'detached', timeout: 15000 });
      await page.waitForSelector('.lk-folder-picker .lk-folder-item >> text=Albums', { timeout: 10000 });
      await page.click('.lk-folder-picker button:has-text("Cancel")');
      // What the server says of the download now, and what the row shows.
      const listed = await callFromPage(page, 'get_downloads');
      const record = listed.ok.find((r) => r.id === id);
      assert(record, `the server still knows ${id}: ${JSON.stringify(listed)}`);
      assert(record.status === 'paused', `interrupted by the restart, not resumed with auto-start off: ${record.status}`);
      await page.waitForSelector(`${row('paused')}[data-id="${id}"] >> text=Interrupted`, { timeout: 10000 });
      await shot('serve-reconnected');

      // Resumed, it runs to the end on the restarted server.
      await page.click(`${row('paused')}[data-id="${id}"] .lk-resume`);
      await page.waitForSelector(`${row('completed')}[data-id="${id}"]`, { timeout: 60000 });
      const files = fs.readdirSync(home.music).filter((f) => f.endsWith('.mp3'));
      assert(files.length === 1, `one file: ${files}`);
      const saved = await saveToDevice(page, id);
      assert(saved.bytes.equals(fs.readFileSync(path.join(home.music, files[0]))), 'the saved bytes are the file');
      assert(again.port === host.port, 'the same address');
    },
  },
  {
    name: 'server: Browse lists only the folders inside the downloads folder; the chosen one is saved and downloaded into',
    serve: true,
    async run({ page, host, home, shot }) {
      for (const d of ['Rock', 'Jazz', '.hidden']) fs.mkdirSync(path.join(home.music, d));
      // A link leading out of the downloads folder is never offered.
      fs.symlinkSync('/etc', path.join(home.music, 'Outside'));
      await signIn(page, host);
      await page.click('button[title="Settings"]');
      await page.click('.lk-settings button:has-text("Browse")');
      await page.waitForSelector('.lk-folder-picker .lk-folder-item');
      const listed = await page.$$eval('.lk-folder-picker .lk-folder-item', (els) => els.map((e) => e.textContent.trim()));
      assert(JSON.stringify(listed) === JSON.stringify(['Jazz', 'Rock']), `the folders inside: ${listed}`);
      await page.click('.lk-folder-picker .lk-folder-item:has-text("Rock")');
      await page.waitForSelector('.lk-folder-picker >> text=No folders here');
      await shot('serve-folder-picker');
      await page.click('.lk-folder-picker .lk-folder-choose');
      const rock = path.join(home.music, 'Rock');
      await page.waitForFunction((p) => document.querySelector('.lk-settings input[readonly]')?.value === p, rock);
      await waitMessage(page, 'Folder updated');
      const settings = JSON.parse(fs.readFileSync(home.settingsFile, 'utf8'));
      assert(settings.downloadPath === rock, `saved: ${settings.downloadPath}`);
      await page.click('.lk-settings-drawer .ant-drawer-close');
      await page.waitForSelector(`.lk-folder-tag[aria-label="Choose download folder ${rock}"]`);
      await paste(page, watchLink('tone55'));
      const id = await onlyRowId(page);
      await page.waitForSelector(`${row('completed')}[data-id="${id}"]`, { timeout: 40000 });
      const files = fs.readdirSync(rock).filter((f) => f.endsWith('.mp3'));
      assert(files.length === 1, `the download is in the chosen folder: ${files}`);
    },
  },
  {
    name: 'server: a page whose token was replaced says it is signed out and stops trying; the new token signs the browser in again',
    serve: true,
    async run({ page, host, context, serveAgain, shot }) {
      // The page's attempts to reach the server, counted in the page as it makes them, and a
      // clock the test can run ahead (it goes at its natural pace until then).
      await page.addInitScript(() => {
        window.__attempts = 0;
        const NativeSocket = window.WebSocket;
        window.WebSocket = class extends NativeSocket {
          constructor(...args) {
            super(...args);
            window.__attempts++;
          }
        };
        const nativeFetch = window.fetch;
        window.fetch = (...args) => {
          window.__attempts++;
          return nativeFetch(...args);
        };
      });
      await context.clock.install();
      await signIn(page, host);
      await host.stop();
      const renewed = await serveAgain({ port: host.port, newToken: true });
      assert(renewed.token !== host.token, 'a new token');
      await page.waitForSelector('.lk-signed-out[role="alert"] >> text=no longer signed in', { timeout: 20000 });
      await shot('serve-signed-out');
      // It stopped: every timer of the next two minutes (past the longest back-off and the wait
      // after a lock-out) fires, and the page tries nothing more.
      const before = await page.evaluate(() => window.__attempts);
      assert(before > 0, 'the attempts are counted');
      await context.clock.runFor(120_000);
      const after = await page.evaluate(() => window.__attempts);
      assert(after === before, `no attempt after signing out: ${after - before} more`);
      // The server still takes the new token from this very address (the page's attempts did
      // not lock the address out), even after more requests with the old cookie than the limit
      // on wrong tokens (the same stale token is one guess).
      const stale = await page.evaluate(() =>
        Promise.all(Array.from({ length: 15 }, (_, i) => fetch(`/?again=${i}`, { cache: 'no-store' }).then((r) => r.status))),
      );
      assert(stale.every((s) => s === 403), `the old cookie is refused, never locked out: ${stale}`);
      const fresh = await context.newPage();
      await signIn(fresh, renewed);
      assert(fresh.url() === `${renewed.origin}/`, `signed in again: ${fresh.url()}`);
    },
  },
];
