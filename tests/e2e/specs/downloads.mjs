// The main view against the real back end: paste, live progress, completion, history,
// skip, failure and retry, cancel, missing folder, tools not ready.
import fs from 'node:fs';
import path from 'node:path';
import { startDevHost } from '../lib/devhost.mjs';
import { titleFor } from '../lib/fixtures.mjs';
import { assert, call, openWithSetupFailed, paste, setTheme, until, waitMessage, waitProgress, waitReady, waitStill, watchBridge, watchLink } from '../lib/page.mjs';

const DOWNLOAD_CMDS = ['ensure_ytdlp', 'ensure_deno', 'ensure_ffmpeg', 'get_quick_video_info', 'get_video_info', 'start_download', 'cancel_download'];

const row = (status) => `.lk-queue-row[data-status="${status}"]`;

export default [
  {
    name: 'start-up: folder from the settings file, legacy history moved, "99+" badge',
    requires: ['load_settings'],
    async run({ page, host, home }) {
      await page.goto(host.url);
      await page.waitForSelector(`.lk-folder-tag >> text="${home.music}"`);
      assert((await page.$('#lk-splash')) === null, 'splash removed');
      await page.evaluate(() => {
        const history = Array.from({ length: 150 }, (_, i) => ({
          id: `h${i}`, url: `https://www.youtube.com/watch?v=h${i}`, title: `Old ${i}`, format: 'mp3', quality: 'best',
          status: 'completed', progress: 100, createdAt: '2024-01-01T00:00:00.000Z', completedAt: '2024-01-02T00:00:00.000Z',
        }));
        localStorage.clear();
        localStorage.setItem('reelkeeper-app-history', JSON.stringify({ state: { history, maxHistoryItems: 100 }, version: 0 }));
      });
      await page.reload();
      await page.waitForSelector('.lk-history-badge .ant-badge-count[title="150"]');
      assert((await page.textContent('.lk-history-badge .ant-badge-count')).replace(/\s/g, '') === '99+', 'badge reads 99+');
      const keys = await page.evaluate(() => [localStorage.getItem('reelkeeper-app-history') === null, JSON.parse(localStorage.getItem('larkspur-history')).state.history.length]);
      assert(keys[0] === true && keys[1] === 150, `legacy key moved (${keys})`);
    },
  },
  {
    name: 'empty main view in both themes',
    requires: ['ensure_ytdlp', 'ensure_deno', 'ensure_ffmpeg'],
    async run({ page, host, shot }) {
      await page.goto(host.url);
      await waitReady(page);
      assert((await page.$('#lk-splash')) === null, 'splash removed');
      await page.waitForSelector('text=Paste a YouTube URL or search');
      await page.waitForSelector('.lk-version-pill >> text=/^v\\d/');
      for (const theme of ['dark', 'light']) {
        await setTheme(page, theme);
        await shot(`main-empty-${theme}`);
      }
    },
  },
  {
    name: 'paste a watch link: placeholder, live progress, completed, history survives a reload, then skipped',
    requires: DOWNLOAD_CMDS,
    async run({ page, host, home, shot }) {
      const id = 'tone01';
      await page.goto(host.url);
      await waitReady(page);
      await paste(page, watchLink(id));
      await page.waitForSelector('.lk-placeholder', { timeout: 3000 });
      await page.waitForSelector('.lk-queue-row');
      // live progress: a percentage strictly between 0 and 100
      await waitProgress(page);
      await page.waitForSelector('.lk-header .lk-active-downloads[title="1 downloading"]');
      await setTheme(page, 'dark');
      await shot('queue-active-dark');
      await setTheme(page, 'light');
      await shot('queue-active-light');
      await page.waitForSelector(row('completed'), { timeout: 30000 });
      assert((await page.textContent('.lk-section-queue .lk-label')) === 'Downloads (1)', 'one queue row');
      const files = fs.readdirSync(home.music).filter((f) => f.endsWith('.mp3'));
      assert(files.length === 1 && files[0].includes(id), `one mp3 in the folder, got ${files}`);
      await page.waitForSelector('text=Clear finished (1)');
      await shot('queue-completed-light');
      await setTheme(page, 'dark');
      await shot('queue-completed-dark');

      // history survives a reload
      await page.reload();
      await waitReady(page);
      await page.click('button[title="History"]');
      await page.waitForSelector(`.lk-history-row >> text=${titleFor(id)}`);
      assert((await page.textContent('.lk-history-count')) === '1 item', 'one history entry');
      await shot('history-drawer-dark');
      await page.click('.lk-history-drawer .ant-drawer-close');
      await setTheme(page, 'light');
      await page.click('button[title="History"]');
      await page.waitForSelector('.lk-history-row');
      await waitStill(page);
      await shot('history-drawer-light');
      await page.click('.lk-history-drawer .ant-drawer-close');
      await page.waitForSelector('.lk-history-drawer', { state: 'hidden' });

      // the same link again is recognised as already in the folder
      await paste(page, watchLink(id));
      await page.waitForSelector(`${row('skipped')} >> text=Already in folder — skipped`, { timeout: 15000 });
      await waitMessage(page, `Already in folder — skipped: ${titleFor(id)}`);
      assert(fs.readdirSync(home.music).filter((f) => f.endsWith('.mp3')).length === 1, 'no second file');
    },
  },
  {
    name: 'a failing download says why in its row and offers Retry; the retry runs the same download again and its row completes',
    requires: DOWNLOAD_CMDS,
    async run({ page, host, home }) {
      await page.goto(host.url);
      await waitReady(page);
      await paste(page, watchLink('flaky01'));
      await page.waitForSelector(row('failed'), { timeout: 30000 });
      // the reason is in the row itself (the back end's sentence for a missing video), and
      // yt-dlp's own lines under Details
      await page.waitForSelector(`${row('failed')} .lk-failure-text >> text=/unavailable/`);
      await page.click(`${row('failed')} .lk-details-toggle`);
      await page.waitForSelector(`${row('failed')} .lk-failure-raw >> text=/yt-dlp failed/`);
      await page.waitForSelector(`${row('failed')} .lk-failure-raw >> text=/404/`);
      const failedId = await page.getAttribute(row('failed'), 'data-id');
      await page.click(`${row('failed')} .lk-retry`);
      await page.waitForSelector(row('completed'), { timeout: 30000 });
      assert((await page.$$('.lk-queue-row')).length === 1, 'one visible row for the URL');
      assert(failedId && (await page.getAttribute(row('completed'), 'data-id')) === failedId, 'the failed row itself completed');
      assert(fs.readdirSync(home.music).filter((f) => f.endsWith('.mp3')).length === 1, 'one file');
      await page.click(`${row('completed')} .lk-remove`);
      await until(async () => (await page.$$('.lk-queue-row')).length === 0, 'the row is gone, and no failed one comes back');
    },
  },
  {
    name: 'cancel a running download',
    requires: DOWNLOAD_CMDS,
    async run({ page, host, home }) {
      await page.goto(host.url);
      await waitReady(page);
      await paste(page, watchLink('slow01'));
      await waitProgress(page);
      await page.click('.lk-queue-row .lk-cancel');
      await page.waitForSelector(`${row('cancelled')} .lk-state >> text=Cancelled`, { timeout: 15000 });
      await page.waitForSelector(`${row('cancelled')} .lk-retry`);
      assert(fs.readdirSync(home.music).filter((f) => f.endsWith('.mp3')).length === 0, 'no file');
    },
  },
  {
    name: 'the queue survives a reload and a restart: the interrupted row resumes by hand, or by itself with auto-start',
    requires: [...DOWNLOAD_CMDS, 'get_downloads', 'resume_download', 'remove_download'],
    home: { settings: { autoStartDownloads: false } },
    async run({ page, host, home, fixtures }) {
      const progressed = () => waitProgress(page, { timeout: 30000 });
      await page.goto(host.url);
      await waitReady(page);
      // Auto-start is off: the new download waits until it is started by hand.
      await paste(page, watchLink('slow02'));
      await page.click(`${row('ready')} .lk-start`, { timeout: 15000 });
      await progressed();
      // A reload of the page shows the same queue, still running.
      await page.reload();
      await waitReady(page);
      await page.waitForSelector(row('downloading'), { timeout: 15000 });
      assert((await page.$$('.lk-queue-row')).length === 1, 'one row after the reload');

      // A restart: the running download comes back interrupted.
      await host.stop();
      let second = await startDevHost({ home: home.home, fixtureBase: fixtures.base });
      try {
        await page.goto(second.url);
        await waitReady(page);
        await page.waitForSelector(`${row('paused')} >> text=Interrupted`, { timeout: 15000 });
        await page.waitForSelector('.lk-resume-all >> text=Resume all (1)');
        await page.click(`${row('paused')} .lk-resume`);
        // queued until yt-dlp reports again, which a loaded machine may take a while to do
        await page.waitForSelector(row('downloading'), { timeout: 30000 });
        await progressed();

        // Again, now with auto-start on: it resumes by itself.
        await second.stop();
        const stored = JSON.parse(fs.readFileSync(home.settingsFile, 'utf8'));
        fs.writeFileSync(home.settingsFile, JSON.stringify({ ...stored, autoStartDownloads: true }));
        second = await startDevHost({ home: home.home, fixtureBase: fixtures.base });
        await page.goto(second.url);
        await waitReady(page);
        await page.waitForSelector(row('downloading'), { timeout: 20000 });
        assert((await page.$$(row('paused'))).length === 0, 'nothing left interrupted');
      } finally {
        await second.stop();
      }
    },
  },
  {
    name: 'no download folder: the error, and nothing is queued',
    requires: ['ensure_ytdlp', 'ensure_deno', 'ensure_ffmpeg'],
    home: { settings: { downloadPath: '' } },
    async run({ page, host, fixtures }) {
      await page.goto(host.url);
      await waitReady(page);
      await page.waitForSelector('text=No download path set');
      await paste(page, watchLink('tone02'));
      await waitMessage(page, 'Please select a download folder in settings first!');
      assert((await page.$$('.lk-queue-row, .lk-placeholder')).length === 0, 'nothing queued');
      assert(!fixtures.requests.some((r) => r.startsWith('/oembed')), 'no lookup was made');
    },
  },
  {
    name: 'tools not ready: the main view stays disabled and a pasted link is not taken',
    requires: ['ensure_ytdlp', 'ensure_deno', 'ensure_ffmpeg'],
    home: { tools: 'deno-broken' },
    async run({ page, host, fixtures }) {
      await openWithSetupFailed(page, host);
      assert(await page.isDisabled('.lk-main-input input'), 'input disabled');
      await paste(page, watchLink('tone03'));
      // the page's answer to the paste: the link is kept for later
      await waitMessage(page, 'the link will be queued once it is ready');
      assert((await page.$$('.lk-queue-row, .lk-placeholder')).length === 0, 'nothing queued');
      assert(!fixtures.requests.some((r) => r.startsWith('/oembed')), 'no lookup was made');
    },
  },
  {
    name: 'auto-start off: new downloads wait as Ready rows (through a reload); Start runs one, Start all the rest',
    requires: [...DOWNLOAD_CMDS, 'search_youtube', 'get_downloads'],
    home: { settings: { autoStartDownloads: false } },
    async run({ page, host, home, shot }) {
      const bridge = watchBridge(page);
      await page.goto(host.url);
      await waitReady(page);
      await paste(page, watchLink('tone11'));
      await page.waitForSelector(`${row('ready')} >> text=Ready`, { timeout: 15000 });
      await paste(page, watchLink('tone12'));
      await paste(page, watchLink('tone13'));
      await page.waitForFunction(() => document.querySelectorAll('.lk-queue-row[data-status="ready"]').length === 3, null, { timeout: 15000 });
      await page.waitForSelector('.lk-start-all >> text=Start all (3)');
      await shot('queue-ready-dark');
      // nothing reached the back end's queue or yt-dlp's downloads: the page asked for no start,
      // and the back end lists nothing
      assert(bridge.sentCount('start_download') === 0, `no start asked for: ${bridge.sentCount('start_download')}`);
      const listed = await call(page, host.url, 'get_downloads');
      assert(Array.isArray(listed.ok) && listed.ok.length === 0, `the back end lists nothing: ${JSON.stringify(listed)}`);
      assert(!home.ytdlpCalls().some((argv) => !argv.includes('--dump-json') && !argv.includes('--version')), 'no download ran');
      assert(fs.readdirSync(home.music).filter((f) => f.endsWith('.mp3')).length === 0, 'no file yet');

      // A reload keeps them, still waiting.
      await page.reload();
      await waitReady(page);
      await page.waitForFunction(() => document.querySelectorAll('.lk-queue-row[data-status="ready"]').length === 3, null, { timeout: 15000 });

      // Start on one row runs that one alone.
      const first = page.locator(row('ready'), { hasText: titleFor('tone12') });
      await first.locator('.lk-start').click();
      await page.waitForSelector(row('completed'), { timeout: 30000 });
      assert((await page.$$(row('ready'))).length === 2, 'the other two still wait');
      await page.waitForSelector('.lk-start-all >> text=Start all (2)');
      let files = fs.readdirSync(home.music).filter((f) => f.endsWith('.mp3'));
      assert(files.length === 1 && files[0].includes('tone12'), `only the started one downloaded, got ${files}`);

      // Start all runs the rest; the button goes once nothing waits.
      await page.click('.lk-start-all');
      await page.waitForFunction(() => document.querySelectorAll('.lk-queue-row[data-status="completed"]').length === 3, null, { timeout: 45000 });
      assert((await page.$$('.lk-start-all')).length === 0, 'no Start all left');
      files = fs.readdirSync(home.music).filter((f) => f.endsWith('.mp3'));
      assert(files.length === 3, `three files, got ${files}`);
      const stored = await page.evaluate(() => localStorage.getItem('larkspur-ready-downloads'));
      assert(stored === null, `no ready row kept: ${stored}`);

      // Turning auto-start on starts nothing by itself; a new download then starts at once.
      await paste(page, watchLink('tone14'));
      await page.waitForSelector(row('ready'), { timeout: 15000 });
      const starts = bridge.sentCount('start_download');
      await page.click('button[title="Settings"]');
      await page.waitForSelector('.lk-settings .ant-select');
      await page.click('.lk-settings .lk-set-switch:has-text("Auto-start") .ant-switch');
      await page.click('.lk-settings button[type="submit"]');
      await page.waitForSelector('.lk-settings-drawer', { state: 'hidden' });
      await waitMessage(page, 'Settings saved');
      assert((await page.$$(row('ready'))).length === 1, 'the ready row still waits');
      await paste(page, watchLink('tone15'));
      await page.waitForFunction(() => document.querySelectorAll('.lk-queue-row[data-status="completed"]').length === 4, null, { timeout: 30000 });
      // The new one's start and end came after the change: the page started that one alone.
      assert((await page.$$(row('ready'))).length === 1, 'and still waits after the new one finished');
      assert(bridge.sentCount('start_download') === starts + 1, `one start since the change: ${bridge.sentCount('start_download') - starts}`);
    },
  },
  {
    name: 'a download that ends while the page is in the background: the dev host hands the notification back as a browser notification',
    requires: DOWNLOAD_CMDS,
    async run({ page, host }) {
      // The page in the background, and a browser that allows notifications (recorded, not shown).
      await page.addInitScript(() => {
        document.hasFocus = () => false;
        window.__shown = [];
        window.Notification = class {
          static permission = 'granted';
          constructor(title, opts) {
            window.__shown.push({ title, body: opts?.body });
          }
        };
      });
      await page.goto(host.url);
      await waitReady(page);
      await paste(page, watchLink('tone21'));
      await page.waitForSelector(row('completed'), { timeout: 30000 });
      await page.waitForFunction(() => window.__shown.length > 0, null, { timeout: 10000 });
      // A second download closes the first one's account: its notification comes after
      // anything more the first one would have brought.
      await paste(page, watchLink('tone22'));
      await page.waitForFunction(() => document.querySelectorAll('.lk-queue-row[data-status="completed"]').length === 2, null, { timeout: 30000 });
      await page.waitForFunction((t) => window.__shown.some((n) => n.body === t), titleFor('tone22'), { timeout: 10000 });
      const shown = await page.evaluate(() => window.__shown);
      const expected = ['tone21', 'tone22'].map((id) => ({ title: 'Download complete', body: titleFor(id) }));
      assert(JSON.stringify(shown) === JSON.stringify(expected), `one notification for each download: ${JSON.stringify(shown)}`);
    },
  },
  {
    name: 'a new download limit applies when saved: raised from 1 to 3, the two waiting downloads start at once',
    requires: [...DOWNLOAD_CMDS, 'save_settings', 'get_downloads'],
    home: { settings: { maxConcurrentDownloads: 1 } },
    async run({ page, host }) {
      await page.goto(host.url);
      await waitReady(page);
      for (const id of ['slow11', 'slow12', 'slow13']) await paste(page, watchLink(id));
      // What runs is the back end's to say: queued downloads wait there as "pending".
      const listed = async () => (await call(page, host.url, 'get_downloads')).ok ?? [];
      const withStatus = (list, status) => list.filter((d) => d.status === status);
      await page.waitForFunction(() => document.querySelectorAll('.lk-queue-row').length === 3, null, { timeout: 15000 });
      let first = null;
      await until(async () => {
        const now = await listed();
        const running = withStatus(now, 'downloading');
        first = now.length === 3 && running.length === 1 && running[0].progress > 0 ? running[0] : null;
        return first !== null;
      }, 'all three listed, one running and reporting', 30000);
      // The other two were queued before that report: a free slot would have gone to them at
      // once. A later report of the running one finds them still waiting.
      await until(async () => ((await listed()).find((d) => d.id === first.id)?.progress ?? 0) > first.progress, 'a later report of the running download', 30000);
      const after1 = await listed();
      assert(
        withStatus(after1, 'downloading').length === 1 && withStatus(after1, 'pending').length === 2,
        `one at a time under the limit of 1: ${JSON.stringify(after1.map((d) => d.status))}`,
      );

      await page.click('button[title="Settings"]');
      await page.waitForSelector('.lk-settings .ant-select');
      await page.click('.lk-settings .ant-select:has(#maxConcurrentDownloads)');
      await page.click('.ant-select-item-option[title="3"]');
      await page.click('.lk-settings button[type="submit"]');
      await waitMessage(page, 'Settings saved');
      // The slow clips take two minutes each: three running well before that
      // means the raised limit applied at once.
      await until(async () => withStatus(await listed(), 'downloading').length === 3, 'all three running once the limit is 3', 20000);
    },
  },
];
