// The page in the user's language: Romanian from the browser's language list, English otherwise,
// and the Language setting applied at once.
import fs from 'node:fs';
import { assert, paste, until, waitReady, waitStill } from '../lib/page.mjs';

const TOOLS = ['ensure_ytdlp', 'ensure_deno', 'ensure_ffmpeg'];
const PHONE = { viewport: { width: 390, height: 844 }, isMobile: true, hasTouch: true, deviceScaleFactor: 2 };

/** Nothing drawn wider than the window, and no button whose words are cut. */
async function fitsPhone(page, what) {
  const found = await page.evaluate(() => {
    const w = document.documentElement.clientWidth;
    const wide = [];
    for (const el of document.querySelectorAll('.lk-layout *')) {
      const r = el.getBoundingClientRect();
      if (r.width > 0 && r.height > 0 && r.right > w + 0.5 && getComputedStyle(el).visibility !== 'hidden') wide.push(`${el.className || el.tagName} (${Math.round(r.right)})`);
    }
    const clipped = [];
    for (const b of document.querySelectorAll('.lk-layout button, .lk-layout .lk-label')) {
      const r = b.getBoundingClientRect();
      if (r.width > 0 && b.scrollWidth > b.clientWidth + 1) clipped.push(`${b.className}: ${b.textContent}`);
    }
    return { width: document.documentElement.scrollWidth, wide: wide.slice(0, 5), clipped: clipped.slice(0, 5) };
  });
  assert(found.width <= 390 && found.wide.length === 0 && found.clipped.length === 0, `${what}: fits the phone (${JSON.stringify(found)})`);
}

async function openSettings(page, title) {
  await page.click(`button[title="${title}"]`);
  await page.waitForSelector('.lk-settings .ant-select');
  await waitStill(page);
}

export default [
  {
    name: 'a Romanian browser gets the Romanian page: list names, plurals, lang="ro"; a phone shows it without overflow',
    requires: [...TOOLS, 'search_youtube', 'start_download', 'get_playlist_info'],
    context: { ...PHONE, locale: 'ro-RO' },
    home: { playlists: { PLtwenty: 20, PLtwo: 2 } },
    async run({ page, host, shot }) {
      await page.goto(host.url);
      await waitReady(page);
      await page.waitForFunction(() => document.documentElement.lang === 'ro');
      await page.waitForSelector('.lk-header button[aria-label="Setări"]');
      await fitsPhone(page, 'empty');
      await page.fill('#lk-main-input', 'loopback song');
      await page.press('#lk-main-input', 'Enter');
      await page.waitForSelector('.lk-section-results >> text=Rezultate căutare (10)', { timeout: 30000 });
      const clear = await page.getAttribute('.lk-section-results .lk-section-header button', 'aria-label');
      assert(clear === 'Golește rezultatele căutării (Esc)', `the clear button: ${clear}`);
      await page.locator('.lk-result-row').first().locator('button.lk-cta-subtle').click();
      await page.waitForSelector('.lk-section-queue >> text=Descărcări (1)');
      await fitsPhone(page, 'results and queue');
      // the monospace face's Latin Extended part is fetched for "DESCĂRCĂRI" and the ages
      await page.waitForFunction(
        () => [...document.fonts].some((f) => f.family.includes('Space Mono') && /U\+100\b/i.test(f.unicodeRange) && f.status === 'loaded'),
        null,
        { timeout: 10000 },
      );
      await shot('romanian-phone');
      // Romanian plurals: "20 de videoclipuri", "2 videoclipuri"
      await paste(page, 'https://www.youtube.com/playlist?list=PLtwenty');
      await page.waitForSelector('.lk-playlist-modal >> text=De DJ Loop • 20 de videoclipuri', { timeout: 20000 });
      await page.click('.lk-playlist-modal button:has-text("Anulează")');
      await page.waitForSelector('.lk-playlist-modal', { state: 'hidden' });
      await paste(page, 'https://www.youtube.com/playlist?list=PLtwo');
      await page.waitForSelector('.lk-playlist-modal >> text=De DJ Loop • 2 videoclipuri', { timeout: 20000 });
    },
  },
  {
    name: 'an English browser sees no Romanian; the Language setting switches the page at once, without a reload, and is kept',
    requires: [...TOOLS, 'load_settings', 'save_settings', 'search_youtube'],
    async run({ page, host, home }) {
      await page.goto(host.url);
      await waitReady(page);
      await page.fill('#lk-main-input', 'loopback song');
      await page.press('#lk-main-input', 'Enter');
      await page.waitForSelector('.lk-section-results >> text=Search results (10)', { timeout: 30000 });
      assert((await page.evaluate(() => document.documentElement.lang)) === 'en', 'lang="en"');
      // Video titles are the fixture's own English words: any Romanian letter is the page's
      const romanian = await page.evaluate(() => (document.body.innerText.match(/.{0,20}[ăâîșțĂÂÎȘȚ].{0,20}/g) ?? []).slice(0, 5));
      assert(romanian.length === 0, `no Romanian text: ${JSON.stringify(romanian)}`);

      await page.evaluate(() => {
        window.__samePage = true;
      });
      await openSettings(page, 'Settings');
      const item = page.locator('.lk-settings .ant-form-item', { has: page.locator('label:text-is("Language")') });
      await item.locator('.ant-select').click();
      await page.locator('.ant-select-dropdown:visible .ant-select-item-option[title="Română"]').click();
      await page.waitForFunction(() => document.documentElement.lang === 'ro');
      await page.waitForSelector('.lk-section-results >> text=Rezultate căutare (10)');
      await page.waitForSelector('.lk-settings-drawer >> text=Limbă');
      assert(await page.evaluate(() => window.__samePage === true), 'no reload');
      // kept in the settings file at once
      await until(() => JSON.parse(fs.readFileSync(home.settingsFile, 'utf8')).language === 'ro', 'the settings file to keep the language', 10000);
      // and a new start speaks it, whatever the browser's language
      await page.reload();
      await waitReady(page);
      await page.waitForFunction(() => document.documentElement.lang === 'ro');
      await openSettings(page, 'Setări');
      const again = page.locator('.lk-settings .ant-form-item', { has: page.locator('label:text-is("Limbă")') });
      await again.locator('.ant-select').click();
      await page.locator('.ant-select-dropdown:visible .ant-select-item-option[title="English"]').click();
      await page.waitForFunction(() => document.documentElement.lang === 'en');
      await page.waitForSelector('.lk-settings-drawer >> text=Language');
    },
  },
];
