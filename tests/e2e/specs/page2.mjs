// Search, playlists, settings and the tool set-up dialog against the real back end.
import fs from 'node:fs';
import { assert, openWithSetupFailed, paste, setTheme, waitMessage, waitMessageExact, waitReady, waitRowCount, waitStill, watchBridge, watchLink } from '../lib/page.mjs';

const TOOLS = ['ensure_ytdlp', 'ensure_deno', 'ensure_ffmpeg'];

async function openSettings(page) {
  await page.click('button[title="Settings"]');
  await page.waitForSelector('.lk-settings .ant-select');
  await waitStill(page);
}

async function chooseOption(page, label, option) {
  const item = page.locator('.lk-settings .ant-form-item', { has: page.locator(`label:text-is("${label}")`) });
  await item.locator('.ant-select').click();
  await page.locator(`.ant-select-dropdown:visible .ant-select-item-option[title="${option}"]`).click();
}

export default [
  {
    name: 'a manual update check that fails says so; the pill shows the version',
    requires: TOOLS,
    async run({ page, host }) {
      await page.goto(host.url);
      await waitReady(page);
      await page.waitForSelector('.lk-version-pill >> text=/^v\\d/');
      await page.click('.lk-version-pill button[aria-label="Check for updates"]');
      await waitMessage(page, "Couldn't check for updates. Try again later.");
    },
  },
  {
    name: 'settings: a concurrency change saves with the plain message, the file and load_settings agree; Reset',
    requires: [...TOOLS, 'load_settings', 'save_settings'],
    async run({ page, host, home, shot }) {
      await page.goto(host.url);
      await waitReady(page);
      await openSettings(page);
      await shot('settings-drawer-dark');
      await chooseOption(page, 'Concurrent', '5');
      await page.click('.lk-settings button[type="submit"]');
      // the back end applies the new limit at once: no restart to ask for
      await waitMessageExact(page, 'Settings saved');
      const shown = await page.$$eval('.ant-message-notice', (els) => els.map((e) => e.textContent));
      assert(!shown.some((t) => t.includes('restart')), `no restart note: ${JSON.stringify(shown)}`);
      await page.waitForSelector('.lk-settings-drawer', { state: 'hidden' });
      const file = JSON.parse(fs.readFileSync(home.settingsFile, 'utf8'));
      assert(file.maxConcurrentDownloads === 5, 'file holds 5');
      assert(file.notifications?.enabled === true && file.proxy?.url === '', 'nested records written');
      const loaded = await page.evaluate(async (url) => {
        const u = new URL(url);
        const ws = new WebSocket(`ws://${u.host}/bridge?token=${u.searchParams.get('token')}`);
        await new Promise((r) => (ws.onopen = r));
        const reply = new Promise((r) => (ws.onmessage = (e) => r(JSON.parse(e.data))));
        ws.send(JSON.stringify({ id: 1, cmd: 'load_settings', args: {} }));
        return (await reply).ok;
      }, host.url);
      assert(loaded.maxConcurrentDownloads === 5, 'load_settings agrees');

      // Theme applies at once; Reset puts the field back but keeps the theme.
      await openSettings(page);
      await chooseOption(page, 'Theme', 'Light');
      await page.waitForFunction(() => document.documentElement.getAttribute('data-theme') === 'light');
      await shot('settings-drawer-light');
      await page.click('.lk-settings button:has-text("Reset")');
      const field = await page.textContent('.lk-settings .ant-form-item:has(label:text-is("Theme")) .ant-select-content, .lk-settings .ant-form-item:has(label:text-is("Theme")) .ant-select-selection-item');
      assert(field?.includes('Dark'), `Theme field back to Dark, got ${field}`);
      assert((await page.getAttribute('html', 'data-theme')) === 'light', 'light theme stays');
    },
  },
  {
    name: 'settings: Browse cancelled changes nothing',
    requires: [...TOOLS, 'load_settings', 'select_folder'],
    async run({ page, host, home }) {
      const before = fs.readFileSync(home.settingsFile, 'utf8');
      const bridge = watchBridge(page);
      await page.goto(host.url);
      await waitReady(page);
      await openSettings(page);
      const value = await page.inputValue('.lk-settings input[placeholder="Select download folder…"]');
      // The button asks the back end (the dev host has no chooser: it answers as a cancelled one).
      const answered = bridge.answered('select_folder');
      await page.click('.lk-settings button:has-text("Browse")');
      const reply = await answered;
      assert(reply.error === 'No folder selected', `select_folder answered as cancelled, got ${JSON.stringify(reply)}`);
      // one turn of the page's event loop, so that its handling of the answer is done
      await page.evaluate(() => new Promise((r) => setTimeout(r, 0)));
      assert((await page.inputValue('.lk-settings input[placeholder="Select download folder…"]')) === value, 'field unchanged');
      assert((await page.$$('.ant-message-notice')).length === 0, 'no message');
      assert(fs.readFileSync(home.settingsFile, 'utf8') === before, 'file unchanged');
    },
  },
  {
    // The page draws the closed drawer while idle; what it shows must still be the file as it is
    // when the drawer first opens, and the theme in use then.
    name: 'settings: drawn ahead while closed, the drawer opens with the file and theme of that moment',
    requires: [...TOOLS, 'load_settings'],
    home: { settings: { maxConcurrentDownloads: 3, embedMetadata: true, preferredFormat: 'mp3' } },
    async run({ page, host, home }) {
      await page.goto(host.url);
      await waitReady(page);
      await page.waitForSelector('.lk-settings-drawer .lk-settings .ant-select', { state: 'attached', timeout: 20000 });
      assert(!(await page.isVisible('.lk-settings-drawer')), 'the drawn drawer stays hidden');
      const file = JSON.parse(fs.readFileSync(home.settingsFile, 'utf8'));
      fs.writeFileSync(home.settingsFile, JSON.stringify({ ...file, maxConcurrentDownloads: 10, embedMetadata: false, preferredFormat: 'mp4' }));
      await setTheme(page, 'light');

      await openSettings(page);
      const fieldText = (label) =>
        page.textContent(`.lk-settings .ant-form-item:has(label:text-is("${label}")) .ant-select-content, .lk-settings .ant-form-item:has(label:text-is("${label}")) .ant-select-selection-item`);
      // the file is read as the drawer opens: its answer fills the form
      await page.waitForSelector('.lk-settings label:text-is("Video quality")');
      assert((await fieldText('Concurrent'))?.trim() === '10', `Concurrent shows the file's 10, got ${await fieldText('Concurrent')}`);
      assert((await fieldText('Format'))?.includes('MP4'), `Format shows the file's MP4, got ${await fieldText('Format')}`);
      assert(!(await page.isVisible('.lk-settings label:text-is("Audio format")')), 'no audio fields for MP4');
      assert(!(await page.getByRole('switch', { name: 'Embed tags' }).isChecked()), "Embed tags off, as in the file");
      assert((await fieldText('Theme'))?.includes('Light'), `Theme field shows the theme in use, got ${await fieldText('Theme')}`);
    },
  },
  {
    name: 'a tool that fails to install: Setup failed with the error, Retry once it works',
    requires: TOOLS,
    home: { tools: 'deno-broken' },
    async run({ page, host, home, shot }) {
      await openWithSetupFailed(page, host);
      await page.waitForSelector('.lk-setup-tool[data-tool="yt-dlp"][data-state="ready"]');
      await page.waitForSelector('.lk-setup-tool[data-tool="deno"][data-state="error"]');
      await page.waitForSelector('.lk-setup-errors >> text=deno:');
      await waitStill(page);
      await shot('tool-setup-failed-dark');
      // The dialog is modal, so the light theme comes from the stored theme record.
      await page.evaluate(() =>
        localStorage.setItem('theme-storage', JSON.stringify({ state: { theme: 'light', colorPreset: 'blue', customConfig: {} }, version: 3 })),
      );
      await page.reload();
      await page.waitForSelector('.lk-setup-dialog >> text=Setup failed', { timeout: 20000 });
      await waitStill(page);
      await shot('tool-setup-failed-light');
      home.repairDeno();
      await page.click('.lk-setup-dialog button:has-text("Retry")');
      await waitReady(page);
      await page.waitForSelector('.lk-setup-dialog', { state: 'hidden' });
    },
  },
  {
    name: 'search from the results page, then download one result into the queue',
    requires: [...TOOLS, 'search_youtube', 'start_download'],
    async run({ page, host, shot }) {
      await page.goto(host.url);
      await waitReady(page);
      await page.fill('.lk-main-input input', 'loopback song');
      await page.click('button:has-text("Search")');
      await page.waitForSelector('.lk-section-results >> text=Search results (10)');
      await page.waitForSelector('text=Load more results');
      await shot('search-results-dark');
      await setTheme(page, 'light');
      await shot('search-results-light');
      const first = page.locator('.lk-result-row').first();
      const url = await first.getAttribute('data-url');
      await first.locator('button:has-text("Download MP3")').click();
      await page.waitForSelector(`.lk-queue-row`);
      await page.waitForSelector('.lk-section-results >> text=Search results (9)');
      assert((await page.$(`.lk-result-row[data-url="${url}"]`)) === null, 'result moved to the queue');
    },
  },
  {
    // Enter opened the dialog within its own key press, and the press went on to the dialog's
    // focused Close button: the dialog closed at once and its answer was dropped.
    name: 'search, then a playlist link typed into the box and Enter: the dialog opens with every entry',
    requires: [...TOOLS, 'search_youtube', 'get_playlist_info'],
    home: { playlists: { PLafter: 7 } },
    async run({ page, host }) {
      await page.goto(host.url);
      await waitReady(page);
      await page.fill('.lk-main-input input', 'loopback song');
      await page.press('.lk-main-input input', 'Enter');
      await page.waitForSelector('.lk-section-results >> text=Search results (10)');
      // the dialog's module is fetched while the page is idle: here by now, as after any pause
      await page.waitForFunction(() => performance.getEntriesByType('resource').some((e) => /\/PlaylistModal-[^/]*\.js$/.test(e.name)), null, { timeout: 10000 });
      await page.fill('.lk-main-input input', 'https://www.youtube.com/playlist?list=PLafter');
      await page.press('.lk-main-input input', 'Enter');
      await page.waitForSelector('.lk-playlist-modal >> text=By DJ Loop • 7 videos', { timeout: 20000 });
      await page.waitForSelector('.lk-playlist-modal >> text=Download Selected (7)');
      // still open once nothing moves any more (a dialog that closes leaves with an animation),
      // and the results are still listed behind it
      await waitStill(page);
      assert(await page.isVisible('.lk-playlist-modal .lk-pl-row'), 'the dialog stays open');
      assert((await page.$$('.lk-result-row')).length === 10, 'the results stay');
    },
  },
  {
    name: 'a failing fast search shows the fallback notice, then results from yt-dlp',
    requires: [...TOOLS, 'search_youtube'],
    async run({ page, host, home }) {
      await page.goto(host.url);
      await waitReady(page);
      await paste(page, '01. needs fallback (Official Video) 🎵');
      await waitMessage(page, 'Fast search unavailable — using slower yt-dlp');
      await page.waitForSelector('.lk-section-results >> text=Search results (10)', { timeout: 30000 });
      assert((await page.inputValue('.lk-main-input input')) === 'needs fallback', 'pasted text tidied');
      assert(home.ytdlpCalls().some((a) => a.includes('ytsearch10:needs fallback')), 'yt-dlp searched');
    },
  },
  {
    name: 'playlist of 5000: dialog, deselect, select, bulk add of three with one already queued',
    requires: [...TOOLS, 'get_playlist_info', 'get_quick_video_info', 'start_download', 'start_downloads'],
    home: { playlists: { PLbig: 5000 } },
    async run({ page, host, shot }) {
      await page.goto(host.url);
      await waitReady(page);
      await paste(page, watchLink('slowpl000001'));
      await page.waitForSelector('.lk-queue-row');
      await paste(page, 'https://www.youtube.com/playlist?list=PLbig');
      await page.waitForSelector('.lk-playlist-modal >> text=By DJ Loop • 5,000 videos', { timeout: 30000 });
      await page.waitForSelector('.lk-playlist-modal >> text=Download Selected (5,000)');
      const drawn = await page.$$eval('.lk-pl-row', (r) => r.length);
      assert(drawn > 0 && drawn < 40, `only rows near the view are drawn (${drawn})`);
      await shot('playlist-dialog-dark');
      await setTheme(page, 'light');
      await shot('playlist-dialog-light');
      await page.click('.lk-playlist-modal button:has-text("Deselect All")');
      assert(await page.isDisabled('.lk-playlist-modal button:has-text("Download Selected (0)")'), 'bulk button disabled');
      for (const i of [0, 1, 2]) await page.click(`.lk-pl-row[data-index="${i}"] .ant-checkbox-input`);
      await page.click('.lk-playlist-modal button:has-text("Download Selected (3)")');
      await waitMessage(page, 'Added 2 · 1 was already in the queue', 20000);
      await waitRowCount(page, 3, 'three rows');
    },
  },
];
