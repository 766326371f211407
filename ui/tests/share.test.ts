import { describe, expect, it, vi } from 'vitest';
import { bookmarkletCode, registerAppWorker, sharedLink, takeShare } from '../src/server/share';

const VIDEO = 'https://www.youtube.com/watch?v=abc123';
const SHORT = 'https://youtu.be/xyz789';
const LIST = 'https://www.youtube.com/playlist?list=PL1';

describe('the link of a share', () => {
  it.each([
    ['a link in url', { url: VIDEO }, VIDEO],
    ['a link in text among words', { text: `Listen to this! ${SHORT} via the app` }, SHORT],
    ['a link in title only', { title: `Song ${VIDEO}` }, VIDEO],
    ['url first, then text, then title', { url: VIDEO, text: SHORT, title: LIST }, VIDEO],
    ['text before title', { text: `see ${LIST}`, title: VIDEO }, LIST],
    ['url without a YouTube link: the text decides', { url: 'https://example.com/page', text: `${SHORT}` }, SHORT],
    ['the first of several links in text', { text: `${SHORT} and ${VIDEO}` }, SHORT],
    ['a link without its scheme', { text: 'youtube.com/watch?v=abc123 is great' }, 'https://youtube.com/watch?v=abc123'],
    ['a channel', { text: 'my channel https://www.youtube.com/@lofigirl' }, 'https://www.youtube.com/@lofigirl'],
    ['a link ending a sentence', { text: `Watch ${VIDEO}.` }, VIDEO],
    ['no link at all', { title: 'Some song', text: 'nothing to see' }, null],
    ['only links elsewhere', { url: 'https://vimeo.com/123', text: 'https://example.com/watch?v=abc' }, null],
    ['a YouTube page that is no video, list or channel', { url: 'https://www.youtube.com/feed/trending' }, null],
    ['nothing shared', {}, null],
  ])('%s', (_what, params, expected) => {
    expect(sharedLink(new URLSearchParams(params as Record<string, string>))).toBe(expected);
  });
});

describe('the share address', () => {
  it('takes the link and puts the page address in its place', () => {
    const replaceState = vi.fn();
    const share = takeShare({ pathname: '/share', search: `?title=Song&text=${encodeURIComponent(`hear ${SHORT}`)}` }, { replaceState });
    expect(share).toEqual({ link: SHORT });
    expect(replaceState).toHaveBeenCalledWith(null, '', '/');
  });

  it('says when a share holds no link, and still leaves the share address', () => {
    const replaceState = vi.fn();
    expect(takeShare({ pathname: '/share', search: '?text=hello' }, { replaceState })).toEqual({ link: null });
    expect(replaceState).toHaveBeenCalledWith(null, '', '/');
  });

  it('leaves any other address alone', () => {
    const replaceState = vi.fn();
    expect(takeShare({ pathname: '/', search: `?url=${encodeURIComponent(VIDEO)}` }, { replaceState })).toBeNull();
    expect(replaceState).not.toHaveBeenCalled();
  });
});

describe('the bookmarklet', () => {
  it('opens this server’s share address with the page it is used on', () => {
    const code = bookmarkletCode('https://music.example:8765');
    expect(code.startsWith('javascript:')).toBe(true);
    const opened: string[] = [];
    // run as a browser would on a YouTube page
    const run = new Function('window', 'location', decodeURIComponent(code.slice('javascript:'.length)));
    run({ open: (u: string) => opened.push(u) }, { href: `${VIDEO}&t=42` });
    expect(opened).toEqual([`https://music.example:8765/share?url=${encodeURIComponent(`${VIDEO}&t=42`)}`]);
  });
});

describe('the service worker', () => {
  it('is registered for the whole site, and a browser that refuses it goes on', async () => {
    const register = vi.fn().mockResolvedValue({});
    expect(await registerAppWorker({ register } as unknown as ServiceWorkerContainer)).toBe(true);
    expect(register).toHaveBeenCalledWith('/sw.js', { scope: '/' });
    const refused = vi.fn().mockRejectedValue(new Error('insecure'));
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    expect(await registerAppWorker({ register: refused } as unknown as ServiceWorkerContainer)).toBe(false);
    warn.mockRestore();
    expect(await registerAppWorker(undefined)).toBe(false);
  });
});
