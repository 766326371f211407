// The queue tells the truth: rows that wait say so and where they stand, ended rows say how they
// ended and offer what can be done next, on a phone too; links come in many at a time, pasted or
// dropped, and a playlist's thousands in one step.
import { titleFor } from '../lib/fixtures.mjs';
import { assert, call, openWithSetupFailed, paste, waitMessage, waitReady, watchBridge, watchLink } from '../lib/page.mjs';

const TOOLS = ['ensure_ytdlp', 'ensure_deno', 'ensure_ffmpeg'];
const DOWNLOAD_CMDS = [...TOOLS, 'get_quick_video_info', 'get_video_info', 'start_download', 'cancel_download', 'get_downloads'];
const PHONE = { viewport: { width: 390, height: 844 }, isMobile: true, hasTouch: true, deviceScaleFactor: 2 };

const rowOf = (page, id) => page.locator(`.lk-queue-row:has(.lk-title:text-is("${titleFor(id)}"))`);

/** Each visible row's title and what its state says ("Queued · 2", a percentage, "Done"…). */
async function rowStates(page) {
  return page.$$eval('.lk-queue-row', (rows) =>
    rows.map((r) => ({
      title: r.querySelector('.lk-title')?.textContent ?? '',
      status: r.dataset.status,
      state: (r.querySelector('.lk-state, .lk-pct, .lk-stage-label')?.textContent ?? '').trim(),
      bar: r.querySelector('[role="progressbar"]') !== null,
    })),
  );
}

/** What the back end says is running now. */
async function runningIds(page, url) {
  const listed = await call(page, url, 'get_downloads');
  return (listed.ok ?? []).filter((d) => d.status === 'downloading').map((d) => d.id);
}

export default [
  {
    name: 'queue: with a limit of one, rows wait as "Queued · N" until their turn; the header counts both; a second paste says what was queued already; Cancel all',
    requires: DOWNLOAD_CMDS,
    home: { settings: { maxConcurrentDownloads: 1 } },
    async run({ page, host, shot }) {
      await page.goto(host.url);
      await waitReady(page);
      // three links in one paste, one per line
      await paste(page, [watchLink('slowq1'), watchLink('slowq2'), watchLink('slowq3')].join('\n'));
      await waitMessage(page, 'Added 3', 20000);
      await page.waitForFunction(() => document.querySelectorAll('.lk-queue-row').length === 3, null, { timeout: 15000 });
      // one runs (the oldest), the other two wait in line: no bar, no 0 %
      await page.waitForFunction(() => document.querySelectorAll('.lk-queue-row [role="progressbar"]').length === 1, null, { timeout: 20000 });
      await page.waitForSelector('.lk-header .lk-active-downloads >> text="1 downloading · 2 queued"');
      let states = await rowStates(page);
      const waiting = states.filter((s) => s.status === 'pending');
      assert(waiting.length === 2 && waiting.every((s) => !s.bar && /^Queued · [12]$/.test(s.state)), `two queued rows: ${JSON.stringify(states)}`);
      assert(waiting.map((s) => s.state).sort().join() === 'Queued · 1,Queued · 2', `their places: ${JSON.stringify(waiting)}`);
      assert(states.find((s) => s.title === titleFor('slowq1'))?.bar, `the first link runs: ${JSON.stringify(states)}`);
      assert((await runningIds(page, host.url)).length === 1, 'the back end runs one');
      await shot('queue-queued-dark');

      // the same link again, with a new one: only the new one is queued
      await paste(page, `${watchLink('slowq2')} ${watchLink('slowq4')}`);
      await waitMessage(page, 'Added 1 · 1 was already in the queue', 20000);
      await page.waitForSelector('.lk-header .lk-active-downloads >> text="1 downloading · 3 queued"');

      // the running one cancelled: the next in line takes its slot and leaves "Queued"
      await rowOf(page, 'slowq1').locator('.lk-cancel').click();
      await rowOf(page, 'slowq1').locator('.lk-state >> text=Cancelled').waitFor({ timeout: 15000 });
      await rowOf(page, 'slowq2').locator('[role="progressbar"]').waitFor({ timeout: 20000 });
      states = await rowStates(page);
      assert(
        states.filter((s) => s.status === 'pending').map((s) => s.state).sort().join() === 'Queued · 1,Queued · 2',
        `the line moved up: ${JSON.stringify(states)}`,
      );

      await page.click('.lk-cancel-all');
      await page.waitForFunction(() => [...document.querySelectorAll('.lk-queue-row')].every((r) => r.dataset.status === 'cancelled'), null, { timeout: 20000 });
      assert((await page.$('.lk-active-downloads')) === null, 'nothing counted in the header');
      assert((await runningIds(page, host.url)).length === 0, 'nothing runs');
      await page.click('.lk-clear-finished >> text="Clear finished (4)"');
      await page.waitForFunction(() => document.querySelectorAll('.lk-queue-row').length === 0, null, { timeout: 10000 });
    },
  },
  {
    name: 'queue on a 390x844 phone: a failed row shows its sentence and Details, a cancelled row Cancelled with Retry and Remove, a finished row Done; focus stays on the row; Clear finished clears all three',
    requires: DOWNLOAD_CMDS,
    context: PHONE,
    async run({ page, host, shot }) {
      const bridge = watchBridge(page);
      await page.goto(host.url);
      await waitReady(page);
      await paste(page, watchLink('tone51'));
      await rowOf(page, 'tone51').locator('.lk-state >> text=Done').waitFor({ timeout: 30000 });
      const done = rowOf(page, 'tone51');
      for (const name of [`Open ${titleFor('tone51')}`, `Show ${titleFor('tone51')} in folder`, `Remove ${titleFor('tone51')} from the list`]) {
        assert(await done.getByRole('button', { name, exact: true }).isVisible(), `a done row's button "${name}"`);
      }
      await page.waitForFunction((t) => document.querySelector('[data-testid="live-region"]')?.textContent?.includes(`Done: ${t}`), titleFor('tone51'), { timeout: 5000 });

      await paste(page, watchLink('fail51'));
      const failed = rowOf(page, 'fail51');
      await failed.locator('.lk-failure-text').waitFor({ timeout: 30000 });
      const sentence = (await failed.locator('.lk-failure-text').textContent()).trim();
      assert(sentence.length > 10 && !/^(failed|error|yt-dlp failed)\b/i.test(sentence) && !sentence.includes('\n'), `one plain sentence: ${sentence}`);
      // in the row, on the phone's screen, without hovering anything
      const box = await failed.locator('.lk-failure-text').boundingBox();
      assert(box && box.x >= 0 && box.x + box.width <= 390 && box.height > 0, `the sentence is on screen: ${JSON.stringify(box)}`);
      await failed.getByRole('button', { name: `Details for ${titleFor('fail51')}` }).click();
      const raw = await failed.locator('.lk-failure-raw').textContent();
      assert(/404/.test(raw) && raw.length > sentence.length, `Details hold the raw lines: ${raw}`);
      assert(await failed.getByRole('button', { name: `Copy details for ${titleFor('fail51')}` }).isVisible(), 'Copy offered');
      await page.waitForSelector('.lk-retry-failed >> text="Retry failed (1)"');
      await shot('queue-phone-failed');

      // cancelled from the keyboard: the Cancel button goes, the focus stays on its row
      await paste(page, watchLink('slow51'));
      const cancelled = rowOf(page, 'slow51');
      await cancelled.locator('.lk-cancel').waitFor({ timeout: 20000 });
      await cancelled.locator('.lk-cancel').focus();
      await page.keyboard.press('Enter');
      await cancelled.locator('.lk-state >> text=Cancelled').waitFor({ timeout: 15000 });
      const focused = await page.evaluate(() => ({ body: document.activeElement === document.body, row: document.activeElement?.closest('.lk-queue-row')?.querySelector('.lk-title')?.textContent }));
      assert(!focused.body && focused.row === titleFor('slow51'), `focus on the cancelled row: ${JSON.stringify(focused)}`);
      assert(await cancelled.getByRole('button', { name: `Retry ${titleFor('slow51')}` }).isVisible(), 'Retry on the cancelled row');
      assert(await cancelled.getByRole('button', { name: `Remove ${titleFor('slow51')} from the list` }).isVisible(), 'Remove on the cancelled row');
      await shot('queue-phone-ended');
      const over = await page.evaluate(() => [...document.querySelectorAll('.lk-queue-row *')].filter((e) => e.getBoundingClientRect().right > window.innerWidth + 1).map((e) => e.className));
      assert(over.length === 0, `nothing wider than the phone: ${over.slice(0, 5)}`);

      await page.click('.lk-clear-finished >> text="Clear finished (3)"');
      await page.waitForFunction(() => document.querySelectorAll('.lk-queue-row').length === 0, null, { timeout: 10000 });
      // the failed and cancelled ones are gone from the back end too: a reload does not bring them
      // back (the page has the back end's list, which keeps only the finished one, for the history)
      const reloaded = bridge.answered('get_downloads', 20000);
      await page.reload();
      await waitReady(page);
      const list = await reloaded;
      const kept = (list.ok ?? []).map((d) => d.status);
      assert(Array.isArray(list.ok) && kept.every((s) => s === 'completed'), `the back end keeps no failed or cancelled download: ${JSON.stringify(list)}`);
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      assert((await page.$$('.lk-queue-row')).length === 0, 'nothing comes back after a reload');
    },
  },
  {
    name: 'a drop of links on the window queues each once and the window stays; a drop of no link says so',
    requires: DOWNLOAD_CMDS,
    async run({ page, host }) {
      await page.goto(host.url);
      await waitReady(page);
      const drop = (data) =>
        page.evaluate((data) => {
          const dt = new DataTransfer();
          for (const [type, text] of Object.entries(data)) dt.setData(type, text);
          const target = document.querySelector('.lk-empty') ?? document.body;
          const over = new DragEvent('dragover', { dataTransfer: dt, bubbles: true, cancelable: true });
          target.dispatchEvent(over);
          const ev = new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true });
          target.dispatchEvent(ev);
          return { over: over.defaultPrevented, drop: ev.defaultPrevented };
        }, data);
      const list = `# dragged from a browser\r\n${watchLink('tone61')}\r\nhttps://youtu.be/tone62\r\n${watchLink('tone61')}\r\n`;
      const prevented = await drop({ 'text/uri-list': list, 'text/plain': watchLink('tone61') });
      assert(prevented.over && prevented.drop, `the window keeps the drop: ${JSON.stringify(prevented)}`);
      await waitMessage(page, 'Added 2', 20000);
      await page.waitForFunction(() => document.querySelectorAll('.lk-queue-row').length === 2, null, { timeout: 15000 });
      const titles = await page.$$eval('.lk-queue-row .lk-title', (t) => t.map((x) => x.textContent).sort());
      assert(titles.join() === [titleFor('tone61'), titleFor('tone62')].sort().join(), `each link once: ${titles}`);
      assert(page.url() === host.url, `the page did not navigate: ${page.url()}`);

      const none = await drop({ 'text/plain': 'just some words' });
      assert(none.drop, 'a drop without a link is kept from the window too');
      await waitMessage(page, 'No YouTube link in what was dropped');
    },
  },
  {
    name: 'set-up that fails: Close leaves a bar with Retry and Settings (the proxy in view); a link pasted meanwhile is queued once the tools are ready',
    requires: [...TOOLS, 'get_quick_video_info', 'start_download'],
    home: { tools: 'deno-broken' },
    async run({ page, host, home, fixtures, shot }) {
      await openWithSetupFailed(page, host);
      for (const name of ['Retry', 'Settings', 'Close']) {
        assert(await page.getByRole('dialog').getByRole('button', { name, exact: true }).isVisible(), `the dialog offers ${name}`);
      }
      // a link given during set-up is kept, not looked up yet
      await paste(page, watchLink('tone71'));
      await waitMessage(page, 'the link will be queued once it is ready');
      await page.getByRole('dialog').getByRole('button', { name: 'Close', exact: true }).click();
      await page.waitForSelector('.lk-setup-dialog', { state: 'hidden' });
      await page.waitForSelector('.lk-tools-bar >> text=/deno could not be set up/');
      await shot('tools-bar-dark');
      assert(!fixtures.requests.some((r) => r.startsWith('/oembed')), 'no look-up while the tools are missing');

      await page.click('.lk-tools-bar button:has-text("Settings")');
      await page.waitForSelector('.lk-settings-drawer .lk-settings label:text-is("Proxy URL (optional)")', { state: 'visible', timeout: 15000 });
      await page.keyboard.press('Escape');
      await page.waitForSelector('.lk-settings-drawer', { state: 'hidden' });

      home.repairDeno();
      await page.click('.lk-tools-bar button:has-text("Retry")');
      await waitReady(page);
      await page.waitForSelector('.lk-tools-bar', { state: 'detached' });
      await rowOf(page, 'tone71').waitFor({ timeout: 20000 });
      assert((await page.$$('.lk-queue-row')).length === 1, 'the held link queued once');
    },
  },
  {
    name: 'playlist of 5000: Download Selected queues every entry in one step, one summary, the queue drawn near the view only',
    requires: [...TOOLS, 'get_playlist_info', 'get_quick_video_info', 'start_download', 'start_downloads', 'get_downloads'],
    home: { playlists: { PLhuge: 5000 }, settings: { maxConcurrentDownloads: 1 } },
    async run({ page, host, shot }) {
      await page.goto(host.url);
      await waitReady(page);
      await paste(page, watchLink('slowpl000001'));
      await page.waitForSelector('.lk-queue-row');
      await paste(page, 'https://www.youtube.com/playlist?list=PLhuge');
      await page.waitForSelector('.lk-playlist-modal >> text=Download Selected (5,000)', { timeout: 30000 });
      await page.click('.lk-playlist-modal button:has-text("Download Selected (5,000)")');
      await waitMessage(page, 'Added 4,999 · 1 was already in the queue', 120000);
      await page.waitForSelector('.lk-section-queue >> text=Downloads (5,000)');
      const drawn = await page.$$eval('.lk-queue-row', (r) => r.length);
      assert(drawn > 0 && drawn < 60, `only rows near the view are drawn (${drawn})`);
      const listed = await call(page, host.url, 'get_downloads');
      assert((listed.ok ?? []).length === 5000, `the back end holds 5000 downloads: ${(listed.ok ?? []).length}`);
      assert((await runningIds(page, host.url)).length <= 1, 'one runs at a time');
      await page.waitForSelector('.lk-header .lk-active-downloads >> text=/queued/');
      // the bottom of the list is reachable, and drawn when there
      await page.$eval('[data-testid="results-list"]', (el) => (el.scrollTop = el.scrollHeight));
      await page.waitForSelector(`.lk-queue-row:has(.lk-title:text-is("${titleFor('slowpl000001')}"))`, { timeout: 5000 });
      await shot('queue-5000-bottom');
    },
  },
];
