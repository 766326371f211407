// Watching a playlist from the page: "Watch this playlist" in the playlist dialog, the Watched
// view, and "Check now" after the playlist grew, whose new videos join the queue.
import fs from 'node:fs';
import path from 'node:path';
import { assert, paste, until, waitMessage, waitReady } from '../lib/page.mjs';

/** The stand-in yt-dlp lists the playlist from the HOME's fixture file: it grows to `size` entries. */
function growPlaylist(home, id, size) {
  const file = path.join(home.home, 'e2e-fixture.json');
  const cfg = JSON.parse(fs.readFileSync(file, 'utf8'));
  cfg.playlists[id] = size;
  fs.writeFileSync(file, JSON.stringify(cfg));
}

export default [
  {
    name: 'watched playlist: watched from the playlist dialog, shown in Watched, Check now after it grew queues exactly the new videos',
    home: { playlists: { PLwatch: 3 } },
    async run({ page, host, home, shot }) {
      await page.goto(host.url);
      await waitReady(page);
      await paste(page, 'https://www.youtube.com/playlist?list=PLwatch');
      await page.waitForSelector('.lk-playlist-modal >> text=By DJ Loop • 3 videos', { timeout: 20000 });
      await page.click('.lk-playlist-modal button.lk-pl-watch:has-text("Watch this playlist")');
      await waitMessage(page, 'Watching Big mix: new uploads download by themselves', 20000);
      await page.waitForSelector('.lk-playlist-modal button.lk-pl-watch:has-text("Watching")[disabled]');
      await page.click('.lk-playlist-modal button:has-text("Cancel")');
      await page.waitForSelector('.lk-playlist-modal', { state: 'hidden' });

      // The header counts it; the view shows it, checked once (everything there now counts as seen).
      await page.waitForSelector('.lk-watched-badge .ant-badge-count[title="1"]');
      await page.click('.lk-watched-button');
      const row = '.lk-watched-drawer .lk-watch-row';
      await page.waitForSelector(`${row} >> text=Big mix`);
      const text = await page.textContent(row);
      assert(text.includes('Playlist') && text.includes(`Folder: ${home.music}`) && text.includes('3 videos seen'), `the row: ${text}`);
      assert(/Checked (just now|\d+ minutes? ago)/.test(text), `its last check: ${text}`);
      await shot('watched-view');
      assert((await page.$$('.lk-queue-row')).length === 0, 'nothing queued: only new videos download');

      growPlaylist(home, 'PLwatch', 5);
      await page.click(`${row} button:has-text("Check now")`);
      await waitMessage(page, '2 new from Big mix', 30000);
      await page.click('.lk-watched-drawer .ant-drawer-close');
      // The two new videos, as ordinary downloads of the one queue.
      let titles = [];
      await until(async () => {
        titles = await page.$$eval('.lk-queue-row[data-id^="sub-"] .lk-title', (els) => els.map((e) => e.textContent.trim()).sort());
        return titles.length === 2;
      }, 'the two new rows in the queue', 20000).catch(() => {
        throw new Error(`the new rows: ${JSON.stringify(titles)}`);
      });
      assert(JSON.stringify(titles) === JSON.stringify(['Track 4', 'Track 5']), `the new videos: ${titles}`);
      assert((await page.$$('.lk-queue-row')).length === 2, 'nothing else queued');
    },
  },
];
