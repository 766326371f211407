import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanSearchText } from '../src/search/cleanSearchText';
import { SearchController } from '../src/search/searchController';
import { SetupDialogVisibility } from '../src/settings/setupDialogVisibility';
import { LAST_CHECK_KEY, startDailyYtdlpUpdate } from '../src/settings/dailyYtdlpUpdate';
import { checkForAppUpdate, releaseNotesText, bindConfirmDialog, setUpdater, startUpdateSchedule, type ConfirmOptions } from '../src/update/appUpdate';
import { ToolBootstrap } from '../src/shell/toolBootstrap';
import { DownloadEventRegistry } from '../src/shell/services';
import { emitLocal, listenerCount } from '../src/shell/bridge';
import { useDownloadStore } from '../src/shell/stores/downloadStore';
import type { ToolRecord, VideoRecord } from '../src/shell/types';
import { deferred, flush, page, recordMessages } from './helpers';

describe('cleanSearchText', () => {
  it.each([
    ['03. Artist – Song (Official Music Video) [HD] 🎵', 'Artist – Song'],
    ['1) Track (Lyric Video)', 'Track'],
    ['Song (Live)', 'Song (Live)'],
    ['🎵🎶', '🎵🎶'],
    ['  "Artist - Song [Official Audio]" ', 'Artist - Song'],
    ['Song (Remastered 2011) • Bonus', 'Song Bonus'],
    ['Album (Full Album) [4K]', 'Album'],
    ['Song [HDR remix]', 'Song [HDR remix]'],
    ['12. Band — Anthem (Visualiser)', 'Band — Anthem'],
    ['123. Not a track number', '123. Not a track number'],
    ['→ Tune ←', 'Tune'],
  ])('%s -> %s', (input, out) => {
    expect(cleanSearchText(input)).toBe(out);
  });
});

describe('search controller', () => {
  const results = (n: number): VideoRecord[] => Array.from({ length: n }, (_, i) => ({ id: `v${i}`, title: `t${i}`, url: `https://www.youtube.com/watch?v=v${i}` }));

  beforeEach(() => useDownloadStore.setState({ searchResults: [], downloadsById: {}, downloadOrder: [], downloadIdByUrl: {} }));

  it('keeps the enlarged limit for the same text and starts again at 10 for another', async () => {
    const search = vi.fn(async (_q: string, limit: number) => results(limit));
    const c = new SearchController({ searchYouTube: search, downloads: page.downloads });
    recordMessages();
    await c.search('Song');
    await c.loadMore();
    await c.search('Song');
    await c.search('Other');
    expect(search.mock.calls).toEqual([
      ['Song', 10],
      ['Song', 20],
      ['Song', 20],
      ['Other', 10],
    ]);
  });

  it.each([
    [10, true],
    [7, false],
  ])('after %i results "Load more" offered: %s', async (n, offered) => {
    const c = new SearchController({ searchYouTube: async () => results(n), downloads: page.downloads });
    recordMessages();
    await c.search('x');
    expect(c.canLoadMore(useDownloadStore.getState().searchResults)).toBe(offered);
  });

  it('messages under the "search" key: searching, found, none, error; empty text warns', async () => {
    const messages = recordMessages();
    const answers: Array<() => Promise<VideoRecord[]>> = [
      async () => results(3),
      async () => [],
      async () => {
        throw new Error('Failed to search YouTube: No search results found');
      },
    ];
    const c = new SearchController({ searchYouTube: () => answers.shift()!(), downloads: page.downloads });
    await c.search('  a  ');
    await c.search('b');
    await c.search('c');
    await c.search('   ');
    expect(messages.map((m) => [m.type, m.content, m.key, m.duration])).toEqual([
      ['loading', 'Searching: "a"', 'search', 3],
      ['success', 'Found 3 results', 'search', 2],
      ['loading', 'Searching: "b"', 'search', 3],
      ['warning', 'No results. Try different keywords.', 'search', 3],
      ['loading', 'Searching: "c"', 'search', 3],
      ['error', 'Error: Failed to search YouTube: No search results found', 'search', 3],
      ['warning', 'Please enter a YouTube URL or search term', undefined, 3],
    ]);
    expect(c.snapshot().isSearching).toBe(false);
  });

  it('load more keeps earlier results on failure', async () => {
    const messages = recordMessages();
    const answers = [async () => results(10), async () => Promise.reject(new Error('boom'))];
    const c = new SearchController({ searchYouTube: () => answers.shift()!(), downloads: page.downloads });
    await c.search('x');
    await c.loadMore();
    expect(useDownloadStore.getState().searchResults).toHaveLength(10);
    expect(messages.at(-1)).toMatchObject({ type: 'error', content: 'Load more failed: boom' });
    expect(messages.at(-1)?.key).toBeUndefined();
  });

  it('drops every answer that is not for the latest request', async () => {
    recordMessages();
    const answers: Array<ReturnType<typeof deferred<VideoRecord[]>>> = [];
    const c = new SearchController({
      searchYouTube: () => {
        const d = deferred<VideoRecord[]>();
        answers.push(d);
        return d.promise;
      },
      downloads: page.downloads,
    });
    const named = (q: string, n: number) => results(n).map((r) => ({ ...r, title: `${q}-${r.title}` }));
    const titles = () => useDownloadStore.getState().searchResults.map((r) => r.title);

    // "Load more" for A answers after a search for B: B's results stay.
    const a = c.search('A');
    answers[0].resolve(named('A', 10));
    await a;
    const more = c.loadMore();
    const b = c.search('B');
    answers[2].resolve(named('B', 3));
    await b;
    answers[1].resolve(named('A', 20));
    await more;
    expect(titles()).toEqual(named('B', 3).map((r) => r.title));
    expect(c.snapshot()).toMatchObject({ isSearching: false, isLoadingMore: false, lastQuery: 'B' });

    // A search answering after Clear leaves the list empty; so does a late failure.
    const d = c.search('D');
    c.clear();
    answers[3].resolve(named('D', 5));
    await d;
    expect(titles()).toEqual([]);
    expect(c.snapshot().isSearching).toBe(false);

    // Two searches answered in reverse order: the second one's results win.
    const e = c.search('E');
    const f = c.search('F');
    answers[5].resolve(named('F', 2));
    await f;
    answers[4].resolve(named('E', 4));
    await e;
    expect(titles()).toEqual(named('F', 2).map((r) => r.title));
  });

  it('a late failure after Clear shows nothing', async () => {
    const messages = recordMessages();
    const answer = deferred<VideoRecord[]>();
    const c = new SearchController({ searchYouTube: () => answer.promise, downloads: page.downloads });
    const s = c.search('x');
    c.clear();
    answer.reject(new Error('offline'));
    await s;
    expect(messages.map((m) => m.type)).toEqual(['loading']);
  });

  it('fallback notice replaces the searching message for 4 s; ended when the view goes before confirmation', async () => {
    const messages = recordMessages();
    const c = new SearchController({ searchYouTube: async () => [], downloads: page.downloads });
    const stop = c.watchFallback();
    await flush();
    emitLocal('search_fallback', { reason: 'Fast search unavailable — using slower yt-dlp (this can take 10-25s)…' });
    expect(messages.at(-1)).toMatchObject({ type: 'warning', key: 'search', duration: 4 });
    stop();
    expect(listenerCount('search_fallback')).toBe(0);

    const early = c.watchFallback();
    early(); // the view goes before the subscription is confirmed
    await flush();
    expect(listenerCount('search_fallback')).toBe(0);
  });
});

describe('tool set-up dialog visibility', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('never shows when tools are ready within 1500 ms; restarts the timer on every change', () => {
    const seen: boolean[] = [];
    const v = new SetupDialogVisibility((x) => seen.push(x));
    v.update('in-progress');
    vi.advanceTimersByTime(1400);
    v.update('ready');
    vi.advanceTimersByTime(5000);
    expect(seen).toEqual([]);

    v.update('in-progress');
    vi.advanceTimersByTime(1499);
    expect(v.isVisible()).toBe(false);
    vi.advanceTimersByTime(1);
    expect(v.isVisible()).toBe(true);
    v.update('ready');
    expect(v.isVisible()).toBe(false);
  });

  it('shows at once on error, even within the first 1500 ms', () => {
    const v = new SetupDialogVisibility(() => undefined);
    v.update('in-progress');
    vi.advanceTimersByTime(200);
    v.update('error');
    expect(v.isVisible()).toBe(true);
    v.update('in-progress'); // a retry keeps it on screen
    expect(v.isVisible()).toBe(true);
  });
});

describe('daily yt-dlp update', () => {
  const NOW = 1_700_000_000_000;
  function run(lastCheckHoursAgo: number | null, check = vi.fn(async () => ({ has_update: true })), apply = vi.fn(async () => ({ new_version: '2025.01.01' }))) {
    const storage = new Map<string, string>();
    if (lastCheckHoursAgo !== null) storage.set(LAST_CHECK_KEY, String(NOW - lastCheckHoursAgo * 3_600_000));
    const stop = startDailyYtdlpUpdate({
      check,
      apply,
      now: () => NOW,
      storage: { getItem: (k) => storage.get(k) ?? null, setItem: (k, v) => void storage.set(k, v) },
    });
    return { storage, check, apply, stop };
  }

  it.each([
    [23, false],
    [23.99, false],
    [24, true],
    [25, true],
    [null, true],
  ])('last check %s h ago: checks %s', async (hours, checks) => {
    const messages = recordMessages();
    const r = run(hours);
    await flush();
    expect(r.check).toHaveBeenCalledTimes(checks ? 1 : 0);
    if (checks) {
      expect(r.storage.get(LAST_CHECK_KEY)).toBe(String(NOW));
      expect(messages.at(-1)).toMatchObject({ type: 'success', content: 'yt-dlp updated to 2025.01.01', duration: 4 });
    }
  });

  it('a failed check leaves the stored time alone and shows nothing; late answers are ignored', async () => {
    const messages = recordMessages();
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const failed = run(30, vi.fn(async () => Promise.reject(new Error('HTTP GET failed'))));
    await flush();
    expect(failed.storage.get(LAST_CHECK_KEY)).toBe(String(NOW - 30 * 3_600_000));
    expect(warn).toHaveBeenCalledWith('yt-dlp update check failed:', 'HTTP GET failed');

    const answer = deferred<{ has_update: boolean }>();
    const late = run(30, vi.fn(() => answer.promise));
    late.stop();
    answer.resolve({ has_update: true });
    await flush();
    expect(late.storage.get(LAST_CHECK_KEY)).toBe(String(NOW - 30 * 3_600_000));
    expect(late.apply).not.toHaveBeenCalled();
    expect(messages).toEqual([]);
    warn.mockRestore();
  });
});

describe('application updates', () => {
  let dialogs: ConfirmOptions[];
  beforeEach(() => {
    dialogs = [];
    bindConfirmDialog((o) => dialogs.push(o));
  });

  it('one offer at a time; whitespace notes get the default text; manual no-update message', async () => {
    const messages = recordMessages();
    const offer = { version: '1.2.0', currentVersion: '1.0.0', date: null, body: '  \n ' };
    setUpdater({ check: async () => offer, install: async () => null, restart: async () => null });
    await checkForAppUpdate();
    await checkForAppUpdate({ manual: true });
    expect(dialogs).toHaveLength(1);
    expect(dialogs[0]).toMatchObject({ title: 'Update available — 1.2.0', content: 'A new version of Larkspur is ready to install.', okText: 'Install & restart', cancelText: 'Later' });
    expect(messages).toEqual([]);
    dialogs[0].afterClose();
    await checkForAppUpdate();
    expect(dialogs).toHaveLength(2);
    dialogs[1].afterClose();

    setUpdater({ check: async () => null, install: async () => null, restart: async () => null });
    await checkForAppUpdate();
    await checkForAppUpdate({ manual: true });
    expect(messages.map((m) => m.content)).toEqual(["You're on the latest version."]);
    expect(releaseNotesText(' Fixes \n')).toBe('Fixes');
  });

  it('install failure shows the error and keeps running; check failure is only shown for manual checks', async () => {
    const messages = recordMessages();
    const err = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const restart = vi.fn(async () => null);
    setUpdater({ check: async () => ({ version: '2.0.0', currentVersion: '1.0.0', date: null, body: 'Notes' }), install: async () => Promise.reject('signature mismatch'), restart });
    await checkForAppUpdate();
    await dialogs[0].onOk();
    dialogs[0].afterClose();
    expect(restart).not.toHaveBeenCalled();
    expect(messages.map((m) => [m.type, m.content])).toEqual([
      ['loading', 'Downloading update…'],
      ['error', 'Update failed. Please try again later.'],
    ]);
    expect(messages[0].duration).toBe(0);
    expect(err).toHaveBeenCalledWith('update install failed:', 'signature mismatch');

    setUpdater({ check: async () => Promise.reject('offline'), install: async () => null, restart });
    await checkForAppUpdate();
    await checkForAppUpdate({ manual: true });
    expect(messages.at(-1)).toMatchObject({ type: 'error', content: "Couldn't check for updates. Try again later." });
    expect(warn).toHaveBeenCalledTimes(2);
    err.mockRestore();
    warn.mockRestore();
  });

  it('schedule: at once, every 6 h, on focus only 30 min after the last automatic check', async () => {
    let now = 0;
    let focus: (f: boolean) => void = () => undefined;
    const intervals: Array<() => void> = [];
    const check = vi.fn(async () => undefined);
    const stop = startUpdateSchedule({
      now: () => now,
      check,
      onFocus: async (h) => {
        focus = h;
        return () => (focus = () => undefined);
      },
      setInterval: (cb, ms) => {
        expect(ms).toBe(21_600_000);
        intervals.push(cb);
        return 1;
      },
      clearInterval: () => undefined,
    });
    await flush();
    expect(check).toHaveBeenCalledTimes(1);
    now = 10 * 60_000;
    focus(true);
    expect(check).toHaveBeenCalledTimes(1);
    // A manual check at 20 min runs through the updater, not the schedule, and does not
    // restart the 30-minute gap: focus at 31 min still checks.
    const messages = recordMessages();
    const updaterCheck = vi.fn(async () => null);
    setUpdater({ check: updaterCheck, install: async () => null, restart: async () => null });
    now = 20 * 60_000;
    await checkForAppUpdate({ manual: true });
    expect(updaterCheck).toHaveBeenCalledTimes(1);
    expect(messages.map((m) => m.content)).toEqual(["You're on the latest version."]);
    expect(check).toHaveBeenCalledTimes(1);
    now = 31 * 60_000;
    focus(true);
    expect(check).toHaveBeenCalledTimes(2);
    now += 60_000;
    focus(true);
    expect(check).toHaveBeenCalledTimes(2);
    intervals[0]();
    expect(check).toHaveBeenCalledTimes(3);
    stop();
    now += 3_600_000;
    focus(true);
    expect(check).toHaveBeenCalledTimes(3);
  });
});

describe('tool bootstrap', () => {
  const ok = (version: string, source = 'managed'): ToolRecord => ({ installed: true, source, version, path: '/x' });

  it('deno failing: overall error while yt-dlp is ready; a missing tool gets the install text', async () => {
    const b = new ToolBootstrap({
      'yt-dlp': async () => ok('2025.01.01'),
      deno: async () => Promise.reject('Could not create app_data_dir'),
      ffmpeg: async () => ({ installed: false, source: 'missing', version: '', path: '' }),
    });
    await b.start();
    const s = b.snapshot();
    expect(s.overall).toBe('error');
    expect(s.coreReady).toBe(true);
    expect(s.tools.deno).toEqual({ state: 'error', error: 'Could not create app_data_dir' });
    expect(s.tools.ffmpeg.error).toBe('ffmpeg could not be installed automatically.');
  });

  it('reports error as soon as a tool fails, even while a later one runs', async () => {
    const ff = deferred<ToolRecord>();
    const b = new ToolBootstrap({ 'yt-dlp': async () => Promise.reject('x'), deno: async () => ok('2'), ffmpeg: () => ff.promise });
    const run = b.start();
    await flush();
    expect(b.snapshot().tools.ffmpeg.state).toBe('in-progress');
    expect(b.snapshot().overall).toBe('error');
    ff.resolve(ok('7'));
    await run;
  });

  it('a retry started while the old run waits for ffmpeg ignores the old answer', async () => {
    const answers = [deferred<ToolRecord>(), deferred<ToolRecord>()];
    let call = 0;
    const b = new ToolBootstrap({ 'yt-dlp': async () => ok('1'), deno: async () => ok('2'), ffmpeg: () => answers[call++].promise });
    const first = b.start();
    await flush();
    const second = b.retry();
    await flush();
    answers[0].resolve({ installed: false, source: 'missing', version: '', path: '' });
    await first;
    expect(b.snapshot().tools.ffmpeg.state).toBe('in-progress');
    answers[1].resolve(ok('7.1', 'system'));
    await second;
    expect(b.snapshot()).toMatchObject({ overall: 'ready', coreReady: true });
    expect(b.snapshot().tools.ffmpeg).toEqual({ state: 'ready', source: 'system', version: '7.1' });
  });
});

describe('download event registry', () => {
  it('initialising twice leaves exactly one listener per event; cleanup removes them all', async () => {
    const r = new DownloadEventRegistry();
    const seen: string[] = [];
    const handlers = { onProgress: () => seen.push('p'), onComplete: () => seen.push('c'), onError: () => undefined, onCancelled: () => undefined, onSkipped: () => undefined };
    await Promise.all([r.initializeAllListeners(handlers), r.initializeAllListeners(handlers)]);
    for (const e of ['download_progress', 'download_complete', 'download_error', 'download_cancelled', 'download_skipped'] as const) {
      expect(listenerCount(e)).toBe(1);
    }
    emitLocal('download_complete', { id: 'a', path: '/p', filename: 'p' });
    expect(seen).toEqual(['c']);
    r.cleanup();
    expect(listenerCount('download_progress')).toBe(0);
    expect(r.activeEvents()).toEqual([]);
  });
});
