import { describe, expect, it } from 'vitest';
import { extractLinks, isChannelUrl, isPlaylistUrl, isVideoUrl } from '../src/downloads/linkRules';
import { artistName, formatDuration, formatHistoryAge, formatUploadAge, formatViews, guessFromTitle } from '../src/downloads/format';
import { waveformFill, waveformHeights } from '../src/downloads/waveform';

describe('link rules', () => {
  it.each([
    // text, video, playlist
    ['https://www.youtube.com/watch?v=abc123', true, false],
    ['https://www.youtube.com/watch?v=abc123&list=PL1', true, false],
    ['https://www.youtube.com/watch?v=&list=PL1', false, true],
    ['https://www.youtube.com/watch?v=', false, false],
    ['https://www.youtube.com/playlist?list=PL1', false, true],
    ['https://www.youtube.com/playlist?list=', false, true],
    ['https://youtu.be/abc', true, false],
    ['https://youtu.be/', false, false],
    ['https://youtu.be', false, false],
    ['https://WWW.YouTube.COM/watch?v=abc', true, false],
    ['https://music.youtube.com/watch?v=abc', true, false],
    ['https://m.youtube.com/shorts/xyz', true, false],
    ['https://youtube.com/live/xyz', true, false],
    ['https://www.youtube.com/embed/xyz', true, false],
    ['https://gaming.youtube.com/watch?v=abc', false, false],
    ['https://notyoutube.com/watch?v=abc', false, false],
    ['youtube.com/watch?v=abc', false, false],
    ['  https://www.youtube.com/watch?v=abc  ', true, false],
    ['daft punk around the world', false, false],
  ])('%s', (text, video, playlist) => {
    expect(isVideoUrl(text)).toBe(video);
    expect(isPlaylistUrl(text)).toBe(playlist);
  });
});

describe('channel links', () => {
  it.each([
    // text, channel (and so playlist-like), video
    ['https://www.youtube.com/@lofigirl', true, false],
    ['https://www.youtube.com/@lofigirl/videos', true, false],
    ['https://www.youtube.com/@lofigirl/featured', true, false],
    ['https://youtube.com/@lofigirl/', true, false],
    ['https://m.youtube.com/@lofigirl?si=abc', true, false],
    ['https://music.youtube.com/channel/UCSJ4gkVC6NrvII8umztf0Ow', true, false],
    ['https://www.youtube.com/channel/UCSJ4gkVC6NrvII8umztf0Ow/videos', true, false],
    ['https://www.youtube.com/c/LofiGirl', true, false],
    ['https://www.youtube.com/c/LofiGirl/streams', true, false],
    ['https://www.youtube.com/user/ChilledCow', true, false],
    ['https://www.youtube.com/@', false, false],
    ['https://www.youtube.com/channel/', false, false],
    ['https://www.youtube.com/channel', false, false],
    ['https://www.youtube.com/c/', false, false],
    ['https://www.youtube.com/user', false, false],
    ['https://www.youtube.com/feed/subscriptions', false, false],
    ['https://www.youtube.com/results?search_query=lofi', false, false],
    ['https://youtu.be/@lofigirl', false, true],
    ['https://example.com/@lofigirl', false, false],
    ['https://www.youtube.com/watch?v=abc123', false, true],
    ['https://www.youtube.com/shorts/abc123', false, true],
  ])('%s', (text, channel, video) => {
    expect(isChannelUrl(text)).toBe(channel);
    expect(isPlaylistUrl(text)).toBe(channel);
    expect(isVideoUrl(text)).toBe(video);
  });

  it('finds channel links in pasted text, once per channel whatever its tab or case', () => {
    const text = 'my favourites: youtube.com/@LofiGirl, https://www.youtube.com/@lofigirl/videos and https://www.youtube.com/c/Other.';
    expect(extractLinks(text)).toEqual(['https://youtube.com/@LofiGirl', 'https://www.youtube.com/c/Other']);
  });
});

describe('view counts', () => {
  it.each([
    [999, '999'],
    [1000, '1K'],
    [1500, '1.5K'],
    [12345, '12K'],
    [2500000, '2.5M'],
    [12_500_000, '13M'],
    [1_230_000_000, '1.2B'],
    [0, null],
    [null, null],
    [undefined, null],
  ])('%s -> %s', (n, shown) => {
    expect(formatViews(n)).toBe(shown);
  });
});

describe('upload ages', () => {
  const now = new Date(2024, 5, 15, 14, 30); // 15 June 2024, afternoon
  it.each([
    ['20240615', 'today'],
    ['20240620', 'today'], // in the future
    ['20240614', 'yesterday'],
    ['20240609', '6 days ago'],
    ['20240525', '3 weeks ago'],
    ['20240412', '2 months ago'],
    ['20230601', 'last year'],
    ['20220601', '2 years ago'],
    ['2024-06-15', null],
    ['', null],
    [null, null],
  ])('%s -> %s', (date, shown) => {
    expect(formatUploadAge(date, now)).toBe(shown);
  });
});

describe('history ages', () => {
  const now = new Date('2024-06-15T12:00:00Z');
  it.each([
    ['2024-06-15T11:59:30Z', 'just now'],
    ['2024-06-15T11:30:00Z', '30 minutes ago'],
    ['2024-06-15T07:00:00Z', '5 hours ago'],
    ['2024-06-12T12:00:00Z', '3 days ago'],
    ['2024-05-31T12:00:00Z', '2 weeks ago'],
    ['2024-03-01T12:00:00Z', '3 months ago'],
    ['2022-06-01T12:00:00Z', '2 years ago'],
  ])('%s -> %s', (when, shown) => {
    expect(formatHistoryAge(new Date(when), now)).toBe(shown);
  });
});

describe('durations', () => {
  it.each([
    [185, '3:05'],
    [185.9, '3:05'],
    [3729, '1:02:09'],
    [59, '0:59'],
    [600, '10:00'],
    [0, null],
    [-3, null],
    [null, null],
  ])('%s -> %s', (s, shown) => {
    expect(formatDuration(s)).toBe(shown);
  });
});

describe('artist cleanup', () => {
  it.each([
    ['Daft Punk - Topic', 'One More Time', 'Daft Punk'],
    ['DaftPunkVEVO', 'One More Time', 'DaftPunk'],
    ['  Artist-topic ', 'Song', 'Artist'],
    ['Simon & Garfunkel', 'Simon and Garfunkel - The Boxer', null],
    ['Daft Punk', 'Daft  Punk — Around the World', null],
    ['VEVO', 'Song', null],
    ['', 'Song', null],
    [null, 'Song', null],
  ])('%s / %s', (uploader, title, shown) => {
    expect(artistName(uploader, title)).toBe(shown);
  });
});

// The same cases as the back end's reading of a title, so that the tag form suggests what the
// file would get.
describe('"Artist - Title" in a video title', () => {
  it.each([
    // the separators: a hyphen, an en dash, an em dash, a bar
    ['Daft Punk - One More Time', 'Daft Punk', 'One More Time'],
    ['Daft Punk \u2013 One More Time', 'Daft Punk', 'One More Time'],
    ['Daft Punk \u2014 One More Time', 'Daft Punk', 'One More Time'],
    ['Daft Punk | One More Time', 'Daft Punk', 'One More Time'],
    // promotional notes go first; a version stays with the song
    ['Daft Punk - One More Time (Official Video) [HD]', 'Daft Punk', 'One More Time'],
    ['Daft Punk - One More Time (Live) - Remastered 2001', 'Daft Punk', 'One More Time (Live) - Remastered 2001'],
    ['Daft Punk - One More Time - Official Audio', 'Daft Punk', 'One More Time'],
    // featured artists stay where the title puts them
    ['Calvin Harris feat. Rihanna - This Is What You Came For', 'Calvin Harris feat. Rihanna', 'This Is What You Came For'],
    ['Calvin Harris ft. Rihanna - This Is What You Came For', 'Calvin Harris ft. Rihanna', 'This Is What You Came For'],
    ['Calvin Harris - This Is What You Came For (feat. Rihanna)', 'Calvin Harris', 'This Is What You Came For (feat. Rihanna)'],
    // no separator, or nothing on one side of it
    ['One More Time', null, 'One More Time'],
    ['One More Time (Official Audio)', null, 'One More Time'],
    ['AC-DC - Thunderstruck', 'AC-DC', 'Thunderstruck'],
    ['Intro -', null, 'Intro -'],
    ['- Outro', null, '- Outro'],
    ['  Song  ', null, 'Song'],
    ['\u{1F3B5} Night Drive \u{1F3B5}', null, 'Night Drive'],
    // nothing usable: the title as it was
    [' \u{1F3B5} ', null, '\u{1F3B5}'],
    ['', null, ''],
  ])('%s', (title, artist, song) => {
    expect(guessFromTitle(title)).toEqual({ artist, title: song });
  });
});

// The first bars of every waveform, as drawn since the first release.
const KNOWN_FIRST_HEIGHTS = [94, 32, 68, 55, 61, 73, 40, 76];

describe('waveform', () => {
  it('heights are fixed, varied, within 28..100, and cached per count', () => {
    const h = waveformHeights(28);
    expect(h).toHaveLength(28);
    expect(h.slice(0, 8)).toEqual(KNOWN_FIRST_HEIGHTS);
    expect(h.every((x) => Number.isInteger(x) && x >= 28 && x <= 100)).toBe(true);
    expect(new Set(h).size).toBeGreaterThan(10);
    expect(waveformHeights(28)).toBe(h);
    expect(waveformHeights(18)).toEqual(h.slice(0, 18));
  });
  it.each([
    ['pending', 55, 0],
    ['downloading', 42.5, 42.5],
    ['downloading', 140, 100],
    ['downloading', -5, 0],
    ['completed', 10, 100],
    ['failed', 10, 100],
  ])('fill for %s at %s is %s', (status, progress, fill) => {
    expect(waveformFill(status, progress)).toBe(fill);
  });
});
