// Music: the tags a user types in the Edit tags form reach the downloaded file. The wrapper yt-dlp
// hands the real yt-dlp a crafted information record (artist, album, chapters; its sound and
// picture on loopback) and the file is read back with ffprobe.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { assert, paste, until, waitMessage, waitReady, waitStill, watchLink } from '../lib/page.mjs';

const CMDS = ['ensure_ytdlp', 'ensure_deno', 'ensure_ffmpeg', 'get_quick_video_info', 'get_video_info', 'start_download', 'search_youtube'];
const PHONE = { viewport: { width: 390, height: 844 }, isMobile: true, hasTouch: true, deviceScaleFactor: 2 };

/** A YouTube Music video's information: the song's fields, three chapters, the loopback tone and picture. */
function musicRecord(base, id) {
  return {
    id,
    title: 'Loopback Band - Night Drive (Official Video)',
    extractor: 'youtube',
    extractor_key: 'Youtube',
    webpage_url: watchLink(id),
    upload_date: '20240105',
    duration: 12,
    channel: 'Loopback Band - Topic',
    uploader: 'Loopback Band - Topic',
    artist: 'Loopback Band',
    album: 'Loopback Album',
    track: 'Night Drive',
    release_year: 2021,
    thumbnails: [{ url: `${base}/thumb.png`, id: '0' }],
    formats: [{ format_id: '251', url: `${base}/media/${id}.mp3`, ext: 'mp3', protocol: 'http', vcodec: 'none', acodec: 'mp3', abr: 96 }],
    chapters: [
      { title: 'Intro', start_time: 0, end_time: 4 },
      { title: 'Middle', start_time: 4, end_time: 8 },
      { title: 'Outro', start_time: 8, end_time: 12 },
    ],
  };
}

/** The tags of an audio file, keys in lower case. */
function fileTags(file) {
  const out = JSON.parse(execFileSync('ffprobe', ['-v', 'error', '-show_entries', 'format_tags:stream_tags', '-of', 'json', file], { encoding: 'utf8' }));
  const tags = {};
  for (const s of out.streams ?? []) for (const [k, v] of Object.entries(s.tags ?? {})) tags[k.toLowerCase()] = v;
  for (const [k, v] of Object.entries(out.format?.tags ?? {})) tags[k.toLowerCase()] = v;
  return tags;
}

/** What a user types: text yt-dlp and a shell would read as their own, and non-ASCII letters. */
const TYPED = {
  Title: 'Nacht & Drive "Live" %(title)s',
  Artist: 'Typed Artist \\1 $HOME',
  Album: '--exec=touch pwned',
  'Album artist': 'Várious Ärtists',
  Track: '3',
  'Tracks in total': '12',
  Year: '1999',
  Genre: 'Synthwave',
};
const IN_FILE = {
  title: TYPED.Title,
  artist: TYPED.Artist,
  album: TYPED.Album,
  album_artist: TYPED['Album artist'],
  track: '3/12',
  date: '1999',
  genre: 'Synthwave',
};

/** The open form: filled from the record, then a wrong track refused, then every field typed and saved. */
async function fillForm(page, saveName) {
  const dialog = page.getByRole('dialog', { name: 'Edit tags' });
  await dialog.waitFor();
  const box = (label) => dialog.getByLabel(label, { exact: true });
  await until(async () => (await box('Title').inputValue()) === 'Night Drive', 'the title from the record');
  const filled = {};
  for (const label of ['Artist', 'Album', 'Album artist', 'Track', 'Year']) filled[label] = await box(label).inputValue();
  assert(JSON.stringify(filled) === JSON.stringify({ Artist: 'Loopback Band', Album: 'Loopback Album', 'Album artist': '', Track: '', Year: '2021' }), `filled from the record: ${JSON.stringify(filled)}`);
  const chapters = await dialog.locator('.lk-tag-chapter-list li').allTextContents();
  assert(chapters.join('|') === '0:00Intro|0:04Middle|0:08Outro', `the chapters: ${chapters}`);

  await box('Track').fill('0');
  await dialog.getByRole('button', { name: saveName }).click();
  await dialog.getByText('Track must be a whole number from 1 to 9999').waitFor();
  assert((await box('Track').getAttribute('aria-invalid')) === 'true', 'the track field is marked wrong');

  for (const [label, value] of Object.entries(TYPED)) await box(label).fill(value);
  await waitStill(page);
  return dialog;
}

async function downloadedFile(home) {
  let files = [];
  await until(() => (files = fs.readdirSync(home.music).filter((f) => f.endsWith('.mp3'))).length === 1, 'one mp3 in the folder', 60000);
  return path.join(home.music, files[0]);
}

function checkTags(file) {
  const tags = fileTags(file);
  for (const [k, v] of Object.entries(IN_FILE)) assert(tags[k] === v, `${k} in the file: ${JSON.stringify(tags[k])}, typed ${JSON.stringify(v)}`);
}

export default [
  {
    name: 'Edit tags reaching the file: a ready row on a phone, filled from the video, its typed tags in the mp3',
    requires: CMDS,
    context: PHONE,
    home: { settings: { autoStartDownloads: false }, infos: (base) => ({ tagsong01: musicRecord(base, 'tagsong01') }) },
    async run({ page, host, home, shot }) {
      await page.goto(host.url);
      await waitReady(page);
      await paste(page, watchLink('tagsong01'));
      const row = page.locator('.lk-queue-row[data-status="ready"]');
      await row.waitFor({ timeout: 15000 });
      await row.getByRole('button', { name: /^Edit tags of / }).click();
      const dialog = await fillForm(page, 'Save tags');
      // the form fits the phone's screen: nothing wider than it, the buttons in view
      const width = await page.evaluate(() => document.documentElement.scrollWidth);
      const content = await dialog.boundingBox();
      assert(width <= 390 && content.x >= 0 && content.x + content.width <= 390, `the form fits 390 px: page ${width}, form ${JSON.stringify(content)}`);
      await shot('tags-form-phone');
      await dialog.getByRole('button', { name: 'Save tags' }).click();
      await dialog.waitFor({ state: 'hidden' });
      await waitMessage(page, 'Tags saved');
      // still ready until started
      assert((await row.count()) === 1, 'the row is still ready');
      await row.getByRole('button', { name: /^Start / }).click();
      await page.waitForSelector('.lk-queue-row[data-status="completed"]', { timeout: 60000 });
      checkTags(await downloadedFile(home));
      assert(!fs.existsSync(path.join(home.music, 'pwned')), 'no option made of a tag');
    },
  },
  {
    name: 'Edit tags reaching the file: a search result downloaded from the form with its typed tags',
    requires: CMDS,
    home: { infos: (base) => ({ srch0000: musicRecord(base, 'srch0000') }) },
    async run({ page, host, home }) {
      await page.goto(host.url);
      await waitReady(page);
      await page.fill('#lk-main-input', 'night drive');
      await page.keyboard.press('Enter');
      const result = page.locator('.lk-result-row').first();
      await result.waitFor({ timeout: 20000 });
      await result.getByRole('button', { name: /^Edit tags of / }).click();
      const dialog = await fillForm(page, 'Download');
      await dialog.getByRole('button', { name: 'Download' }).click();
      await dialog.waitFor({ state: 'hidden' });
      await page.waitForSelector('.lk-queue-row[data-status="completed"]', { timeout: 60000 });
      checkTags(await downloadedFile(home));
    },
  },
  {
    name: 'Edit tags: "Split into chapter tracks" gives a folder of one tagged file a chapter, with the typed artist and album',
    requires: CMDS,
    home: { infos: (base) => ({ srch0001: musicRecord(base, 'srch0001') }) },
    async run({ page, host, home }) {
      await page.goto(host.url);
      await waitReady(page);
      await page.fill('#lk-main-input', 'night drive');
      await page.keyboard.press('Enter');
      const result = page.locator(`.lk-result-row[data-url="${watchLink('srch0001')}"]`);
      await result.waitFor({ timeout: 20000 });
      await result.getByRole('button', { name: /^Edit tags of / }).click();
      const dialog = page.getByRole('dialog', { name: 'Edit tags' });
      const box = (label) => dialog.getByLabel(label, { exact: true });
      await until(async () => (await box('Title').inputValue()) === 'Night Drive', 'the title from the record');
      await box('Artist').fill('Split Artist');
      await box('Album').fill('Split Album');
      const split = dialog.getByRole('switch', { name: 'Split into chapter tracks' });
      await split.click();
      assert((await split.getAttribute('aria-checked')) === 'true', 'the switch is on');
      await dialog.getByRole('button', { name: 'Download' }).click();
      await dialog.waitFor({ state: 'hidden' });
      await page.waitForSelector('.lk-queue-row[data-status="completed"]', { timeout: 90000 });
      let folders = [];
      await until(() => (folders = fs.readdirSync(home.music, { withFileTypes: true }).filter((d) => d.isDirectory() && d.name !== 'larkspur-ytdlp')).length === 1, 'one chapters folder', 30000);
      const folder = path.join(home.music, folders[0].name);
      const files = fs.readdirSync(folder).sort();
      assert(files.join('|') === '01 - Intro.mp3|02 - Middle.mp3|03 - Outro.mp3', `the chapter files: ${files}`);
      files.forEach((f, i) => {
        const tags = fileTags(path.join(folder, f));
        const want = { title: ['Intro', 'Middle', 'Outro'][i], artist: 'Split Artist', album: 'Split Album', track: `${i + 1}/3` };
        for (const [k, v] of Object.entries(want)) assert(tags[k] === v, `${f}: ${k} is ${JSON.stringify(tags[k])}, not ${JSON.stringify(v)}`);
      });
      assert(fs.readdirSync(home.music).filter((f) => f.endsWith('.mp3')).length === 0, 'the whole file is not kept');
    },
  },
  {
    name: 'Retry of failed playlist entries runs them again as asked: the numbered album folder, its tags and its playlist file',
    requires: [...CMDS, 'get_playlist_info', 'start_downloads', 'get_downloads', 'resume_download'],
    // both entries' media answer 404 the first time only
    home: { playlists: { PLflaky: { size: 2, prefix: 'flakypl' } } },
    async run({ page, host, home }) {
      await page.goto(host.url);
      await waitReady(page);
      await paste(page, 'https://www.youtube.com/playlist?list=PLflaky');
      await page.getByRole('button', { name: 'Download Selected (2)' }).click();
      await page.waitForSelector('.lk-retry-failed >> text="Retry failed (2)"', { timeout: 60000 });
      const folder = path.join(home.music, 'Big mix');
      assert(!fs.existsSync(path.join(folder, '1 - Track 1.mp3')), 'nothing downloaded by the failed runs');
      await page.click('.lk-retry-failed');
      await until(async () => (await page.locator('.lk-queue-row[data-status="completed"]').count()) === 2, 'both entries done', 60000);
      // the same two rows finished: no new ones beside the failed
      assert((await page.locator('.lk-queue-row').count()) === 2, 'two rows');
      const files = fs.readdirSync(folder).sort();
      assert(files.join('|') === '1 - Track 1.mp3|2 - Track 2.mp3|Big mix.m3u8', `the album folder: ${files}`);
      files.slice(0, 2).forEach((f, i) => {
        const tags = fileTags(path.join(folder, f));
        assert(tags.album === 'Big mix' && tags.track === `${i + 1}/2`, `${f}: album ${JSON.stringify(tags.album)}, track ${JSON.stringify(tags.track)}`);
      });
      const list = fs.readFileSync(path.join(folder, 'Big mix.m3u8'), 'utf8');
      assert(list === '#EXTM3U\n1 - Track 1.mp3\n2 - Track 2.mp3\n', `the playlist file: ${JSON.stringify(list)}`);
      assert(fs.readdirSync(home.music).filter((f) => f.endsWith('.mp3')).length === 0, 'nothing outside the album folder');
    },
  },
];
