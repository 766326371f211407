// Poisoned stored records, names for every control, and the set-up dialog's title, against the
// real back end in Chromium.
import { assert, namedControls, openWithSetupFailed, paste, waitReady, watchLink } from '../lib/page.mjs';

const TOOLS = ['ensure_ytdlp', 'ensure_deno', 'ensure_ffmpeg'];

/** Controls without a name, as "role" lines; an empty list when every control is named. */
async function unnamed(page) {
  return (await namedControls(page)).filter((c) => c.role !== 'dialog' && c.name === '').map((c) => c.role);
}

export default [
  {
    name: 'poisoned local storage and settings file: the page still reaches the main view',
    requires: TOOLS,
    home: { settings: { preferredFormat: 42, notifications: 'on', maxConcurrentDownloads: 'three' } },
    async run({ page, host, consoleLines }) {
      await page.addInitScript(() => {
        if (sessionStorage.getItem('poisoned')) return;
        sessionStorage.setItem('poisoned', '1');
        localStorage.setItem('theme-storage', JSON.stringify({ state: { theme: 'blue', customConfig: null }, version: 3 }));
        localStorage.setItem('larkspur-settings', JSON.stringify({ state: { preferredFormat: { x: 1 }, downloadPath: 7 }, version: 0 }));
        localStorage.setItem('larkspur-history', JSON.stringify({ state: { history: [null, { id: 3 }, { id: 'ok', title: 5 }] }, version: 0 }));
      });
      await page.goto(host.url);
      await waitReady(page);
      assert((await page.$('#lk-splash')) === null, 'splash removed');
      assert((await page.$('.lk-crash')) === null, 'no error screen');
      assert((await page.getAttribute('html', 'data-theme')) === 'dark', 'default theme');
      await page.fill('.lk-main-input input', 'loopback song');
      await page.click('button:has-text("Search")');
      await page.waitForSelector('.lk-result-row button:has-text("Download MP3")');
      const errors = consoleLines.filter((l) => l.startsWith('pageerror'));
      assert(errors.length === 0, `no page errors: ${errors.join(' | ')}`);
    },
  },
  {
    name: 'accessibility: every button, field and switch has a name (main view, queue, results, drawers)',
    requires: [...TOOLS, 'search_youtube', 'get_quick_video_info', 'start_download'],
    async run({ page, host }) {
      await page.goto(host.url);
      await waitReady(page);
      const input = (await namedControls(page)).find((c) => c.role === 'textbox');
      assert(input?.name === 'YouTube link or song name', `main input labelled: ${JSON.stringify(input)}`);
      await paste(page, watchLink('a11yrow0001'));
      await page.waitForSelector('.lk-queue-row');
      await page.fill('.lk-main-input input', 'loopback song');
      await page.click('button:has-text("Search")');
      await page.waitForSelector('.lk-result-row');
      let missing = await unnamed(page);
      assert(missing.length === 0, `main view: unnamed ${missing.join(', ')}`);
      const folder = (await namedControls(page)).find((c) => c.name.startsWith('Open download folder'));
      assert(folder?.role === 'button', 'the folder tag is a button');

      // keyboard: the folder tag takes focus
      await page.focus('.lk-folder-tag');
      assert(await page.evaluate(() => document.activeElement?.classList.contains('lk-folder-tag')), 'folder tag focusable');

      await page.click('button[title="Settings"]');
      await page.waitForSelector('.lk-settings .ant-select');
      await page.click('.lk-set-advanced-header');
      missing = await unnamed(page);
      assert(missing.length === 0, `settings drawer: unnamed ${missing.join(', ')}`);
      const switches = (await namedControls(page)).filter((c) => c.role === 'switch').map((c) => c.name);
      for (const name of ['Embed cover', 'Embed tags', 'Notifications', 'Auto-start', 'Browser cookies']) {
        assert(switches.filter((n) => n === name).length === 1, `one switch named ${name}: ${JSON.stringify(switches)}`);
      }
      const buttons = (await namedControls(page)).filter((c) => c.role === 'button').map((c) => c.name);
      assert(!buttons.includes('Embed cover'), 'the label is not a second control');
      await page.keyboard.press('Escape');
      await page.waitForSelector('.lk-settings-drawer', { state: 'hidden' });

      await page.click('button[title="History"]');
      await page.waitForSelector('.lk-history-drawer .ant-drawer-body');
      missing = await unnamed(page);
      assert(missing.length === 0, `history drawer: unnamed ${missing.join(', ')}`);
    },
  },
  {
    name: 'the set-up dialog is named "Setting up Larkspur"',
    requires: TOOLS,
    home: { tools: 'deno-broken' },
    async run({ page, host }) {
      await openWithSetupFailed(page, host);
      const dialogs = (await namedControls(page)).filter((c) => c.role === 'dialog');
      assert(dialogs.some((d) => d.name === 'Setting up Larkspur'), `dialog names: ${JSON.stringify(dialogs)}`);
      const missing = await unnamed(page);
      assert(missing.length === 0, `set-up dialog: unnamed ${missing.join(', ')}`);
    },
  },
];
