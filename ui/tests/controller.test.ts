import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { StartDownloadRequest } from '../src/shell/services';
import { DownloadController, selectedFormat, type ControllerDeps } from '../src/downloads/downloadController';
import { t } from '../src/i18n/locale';
import { makeDownloadEventHandlers } from '../src/downloads/eventHandlers';
import { visibleQueue } from '../src/downloads/downloadState';
import { useDownloadStore } from '../src/shell/stores/downloadStore';
import { DEFAULT_SETTINGS, type Settings } from '../src/shell/stores/settingsStore';
import type { PlaylistInfo, StoredDownload, VideoRecord } from '../src/shell/types';
import { batchOf, deferred, flush, page, recordMessages, removeRow, resetDownloads, rowById, updateRow } from './helpers';

const LINK = 'https://www.youtube.com/watch?v=abc123';
const video = (id: string): VideoRecord => ({ id, title: `Title ${id}`, url: `https://www.youtube.com/watch?v=${id}`, webpage_url: `https://www.youtube.com/watch?v=${id}`, thumbnail: '' });

function setup(settings: Partial<Settings> = {}) {
  let n = 0;
  const deps = {
    video: {
      getQuickVideoInfo: vi.fn(async (url: string) => video(new URL(url).searchParams.get('v')!)),
      getVideoInfo: vi.fn(async (url: string) => video(new URL(url).searchParams.get('v')!)),
      startDownload: vi.fn(async (r: StartDownloadRequest) => r.id),
      startDownloads: undefined as unknown as ReturnType<typeof batchOf>,
      getPlaylistInfo: vi.fn(async (): Promise<PlaylistInfo> => ({ title: 'P', uploader: 'U', entries: [] })),
      // what the back end keeps: none unless a test says so
      getDownloads: vi.fn(async (): Promise<StoredDownload[]> => []),
      resumeDownload: vi.fn(async (_id: string): Promise<null> => null),
    },
    downloads: page.downloads,
    settings: () => ({ ...DEFAULT_SETTINGS, downloadPath: '/music', ...settings }),
    uuid: () => `id-${++n}`,
  } satisfies ControllerDeps;
  deps.video.startDownloads = batchOf(deps.video.startDownload);
  const c = new DownloadController(deps);
  c.enabled = true;
  return { c, deps, messages: recordMessages(), events: makeDownloadEventHandlers(page, { push: () => undefined }) };
}

const store = () => useDownloadStore.getState();

beforeEach(() => {
  resetDownloads();
});

describe('selected format', () => {
  it.each([
    ['mp3', 'mp3', 'mp3'],
    ['mp3', 'opus', 'opus'],
    ['mp3', 'm4a', 'm4a'],
    ['mp3', 'best', 'mp3'],
    ['mp4', 'opus', 'mp4'],
    ['', 'opus', 'mp3'],
  ])('preferred %s with audio %s gives %s', (preferredFormat, defaultAudioFormat, out) => {
    expect(selectedFormat({ preferredFormat, defaultAudioFormat })).toBe(out);
  });
});

describe('download controller', () => {
  it('resolves a pasted link, queues it and sends the chosen options', async () => {
    const { c, deps, messages } = setup({ preferredFormat: 'mp3', defaultAudioFormat: 'opus', mp3Quality: 'vbr' });
    const quick = deferred<VideoRecord>();
    deps.video.getQuickVideoInfo.mockReturnValueOnce(quick.promise);
    const run = c.handleUrlDownload(`  ${LINK} `);
    expect(c.snapshot().pendingUrls).toEqual([LINK]);
    quick.resolve(video('abc123'));
    await run;
    expect(c.snapshot().pendingUrls).toEqual([]);
    expect(deps.video.startDownload).toHaveBeenCalledWith(
      expect.objectContaining({ id: 'id-1', url: LINK, format: 'opus', quality: 'best', outputPath: '/music', audioQuality: 'vbr', title: 'Title abc123' }),
    );
    // queued, not running: the back end says when it starts
    expect(rowById('id-1')?.status).toBe('pending');
    expect(store().queuedDownloads).toBe(1);
    expect(store().searchResults[0]?.id).toBe('abc123');
    expect(messages.map((m) => m.content)).toEqual(['Adding "Title abc123" to the queue…', 'Queued: Title abc123']);
    expect(messages[1]).toMatchObject({ type: 'success', key: 'abc123', duration: 2 });
  });

  it('pasting the same link twice quickly resolves and downloads it once', async () => {
    const { c, deps } = setup();
    await Promise.all([c.handleUrlDownload(LINK), c.handleUrlDownload(LINK)]);
    expect(deps.video.getQuickVideoInfo).toHaveBeenCalledTimes(1);
    expect(deps.video.startDownload).toHaveBeenCalledTimes(1);
  });

  it('falls back to the full information, and reports when both fail', async () => {
    const { c, deps, messages } = setup();
    deps.video.getQuickVideoInfo.mockRejectedValue(new Error('Failed to get quick video info: HTTP 404'));
    await c.handleUrlDownload(LINK);
    expect(deps.video.getVideoInfo).toHaveBeenCalledTimes(1);
    expect(deps.video.startDownload).toHaveBeenCalledTimes(1);

    deps.video.getVideoInfo.mockRejectedValueOnce(new Error('Failed to get video info: yt-dlp failed: boom'));
    await c.handleUrlDownload('https://youtu.be/zzz');
    expect(c.snapshot().pendingUrls).toEqual([]);
    // said once, without the leads each layer put before it, and kept until dismissed
    expect(messages.at(-1)).toMatchObject({ type: 'error', content: "Couldn't read this link: boom", key: 'url', duration: 0 });
  });

  it.each([
    ['tools not ready', { enabled: false, settings: {} }, t('queue.toolsNotReady', { product: 'Larkspur' }), 'warning'],
    ['no download folder', { enabled: true, settings: { downloadPath: '' } }, t('queue.noFolder'), 'error'],
  ])('%s: message and nothing queued', async (_name, cfg, text, type) => {
    const { c, deps, messages } = setup(cfg.settings);
    c.enabled = cfg.enabled;
    await c.handleUrlDownload(LINK);
    await c.handleDownloadVideo(video('x'));
    expect(messages.map((m) => [m.type, m.content])).toEqual([[type, text], [type, text]]);
    expect(deps.video.getQuickVideoInfo).not.toHaveBeenCalled();
    expect(store().downloadOrder).toEqual([]);
  });

  it('refuses a video that is already pending or downloading', async () => {
    const { c, deps, messages } = setup();
    await c.handleDownloadVideo(video('a'));
    await c.handleDownloadVideo(video('a'));
    expect(deps.video.startDownload).toHaveBeenCalledTimes(1);
    expect(messages.at(-1)).toMatchObject({ type: 'info', content: 'Already downloading: Title a' });
  });

  it('download_skipped before the reply shows the skipped message; after it, the queued message stays', async () => {
    const { c, deps, messages, events } = setup();
    deps.video.startDownload.mockImplementationOnce(async (r) => {
      events.onSkipped({ id: r.id, path: '/music/a.mp3' });
      return r.id;
    });
    await c.handleDownloadVideo(video('a'));
    expect(rowById('id-1')?.status).toBe('skipped');
    expect(messages.at(-1)).toMatchObject({ type: 'success', content: 'Already in folder — skipped: Title a', duration: 2 });

    await c.handleDownloadVideo(video('b'));
    events.onSkipped({ id: 'id-2', path: '/music/b.mp3' });
    expect(rowById('id-2')?.status).toBe('skipped');
    expect(messages.at(-1)?.content).toBe('Queued: Title b');
  });

  it('a failed start marks the item failed; a retry gives one visible row; removing it brings the failed one back', async () => {
    const { c, deps, messages } = setup();
    deps.video.startDownload.mockRejectedValueOnce(new Error('Failed to start download: disk full'));
    await c.handleDownloadVideo(video('a'));
    expect(rowById('id-1')).toMatchObject({ status: 'failed', error: 'Failed to start download: disk full' });
    expect(messages.at(-1)).toMatchObject({ type: 'error', content: `Couldn't start "Title a": disk full` });
    expect(c.snapshot().downloadingIds.size).toBe(0);

    await c.handleDownloadVideo(video('a'));
    expect(visibleQueue(store()).map((d) => d.id)).toEqual(['id-2']);
    removeRow('id-2');
    expect(visibleQueue(store()).map((d) => d.id)).toEqual(['id-1']);
  });

  it('shows the start as loading while its request runs, and ignores a second click meanwhile', async () => {
    const { c, deps, events } = setup();
    const reply = deferred<string>();
    deps.video.startDownload.mockReturnValueOnce(reply.promise);
    const first = c.handleDownloadVideo(video('a'));
    expect(c.snapshot().downloadingIds.has('a')).toBe(true);
    // download_skipped arrives before the reply: the item is no longer pending, so only the
    // start in progress keeps a second click from starting the same video again
    events.onSkipped({ id: 'id-1', path: '/music/a.mp3' });
    await c.handleDownloadVideo(video('a'));
    reply.resolve('id-1');
    await first;
    expect(deps.video.startDownload).toHaveBeenCalledTimes(1);
    expect(c.snapshot().downloadingIds.has('a')).toBe(false);
    expect(store().downloadOrder).toEqual(['id-1']);
  });
});

describe('retrying failed downloads', () => {
  const stored = (...ids: string[]) => ids.map((id) => ({ id, status: 'failed' }) as StoredDownload);

  // Two failed rows: id-1 the back end ran and keeps (with the tags and playlist place it was
  // asked for), id-2 whose start it refused and never kept.
  async function twoFailed() {
    const t = setup();
    await t.c.handleDownloadVideo(video('a'), true, { tags: { artist: 'Band' }, playlist: { title: 'P', index: 2, count: 3 } });
    updateRow('id-1', { status: 'failed', error: 'HTTP Error 404', errorKind: 'unavailable' });
    t.deps.video.startDownload.mockRejectedValueOnce(new Error('Failed to start download: disk full'));
    await t.c.handleDownloadVideo(video('b'), true);
    expect(rowById('id-2')?.status).toBe('failed');
    t.deps.video.getDownloads.mockResolvedValue(stored('id-1'));
    t.deps.video.startDownload.mockClear();
    return t;
  }

  it('"Retry failed" runs a kept download again as it was asked and queues a refused one anew', async () => {
    const { c, deps, messages } = await twoFailed();
    await c.retryFailedRows();
    expect(deps.video.resumeDownload.mock.calls).toEqual([['id-1']]);
    expect(rowById('id-1')?.status).toBe('pending');
    expect([rowById('id-1')?.error, rowById('id-1')?.errorKind]).toEqual([undefined, undefined]);
    // only the refused one is started as a new download, from its link
    expect(deps.video.startDownload.mock.calls.map(([r]) => r.url)).toEqual([video('b').url]);
    expect(visibleQueue(store()).map((d) => d.id).sort()).toEqual(['id-1', 'id-3']);
    expect(messages.at(-1)).toMatchObject({ key: 'batch', type: 'success' });
  });

  it("a row's Retry resumes a kept failed download; a refused resume puts the row back as it was", async () => {
    const { c, deps, messages } = await twoFailed();
    // a second click while the first is under way does nothing
    await Promise.all([c.retryRow('id-1', video('a')), c.retryRow('id-1', video('a'))]);
    expect(deps.video.resumeDownload.mock.calls).toEqual([['id-1']]);
    expect(deps.video.startDownload).not.toHaveBeenCalled();
    expect(rowById('id-1')?.status).toBe('pending');

    updateRow('id-1', { status: 'failed', error: 'HTTP Error 404', errorKind: 'unavailable' });
    deps.video.resumeDownload.mockRejectedValueOnce(new Error('Failed to resume download: Download id-1 is already running'));
    await c.retryRow('id-1', video('a'));
    expect(rowById('id-1')).toMatchObject({ status: 'failed', error: 'HTTP Error 404', errorKind: 'unavailable' });
    expect(messages.at(-1)).toMatchObject({ type: 'error', key: 'retry-id-1' });
    expect(String(messages.at(-1)?.content)).toContain('Title a');
    expect(deps.video.startDownload).not.toHaveBeenCalled();
  });

  it("a row's Retry of a refused start, or when the back end cannot be asked, downloads the video anew", async () => {
    const { c, deps } = await twoFailed();
    await c.retryRow('id-2', video('b'));
    expect(deps.video.resumeDownload).not.toHaveBeenCalled();
    expect(deps.video.startDownload.mock.calls.map(([r]) => r.url)).toEqual([video('b').url]);

    deps.video.getDownloads.mockRejectedValueOnce(new Error('gone'));
    await c.retryRow('id-1', video('a'));
    expect(deps.video.resumeDownload).not.toHaveBeenCalled();
    expect(deps.video.startDownload).toHaveBeenCalledTimes(2);
  });

  it("a cancelled row's Retry downloads anew, with the format chosen now", async () => {
    const { c, deps } = await twoFailed();
    updateRow('id-1', { status: 'cancelled' });
    await c.retryRow('id-1', video('a'));
    expect(deps.video.resumeDownload).not.toHaveBeenCalled();
    expect(deps.video.startDownload.mock.calls.map(([r]) => r.url)).toEqual([video('a').url]);
  });
});

describe('playlist dialog', () => {
  const playlist = (n: number, title = 'Mix'): PlaylistInfo => ({
    title,
    uploader: 'Someone',
    entries: Array.from({ length: n }, (_, i) => video(`p${i}`)),
  });

  it('drops a late answer after the dialog was closed and another playlist opened', async () => {
    const { c, deps } = setup();
    const first = deferred<PlaylistInfo>();
    deps.video.getPlaylistInfo.mockReturnValueOnce(first.promise).mockResolvedValueOnce(playlist(2, 'Second'));
    const a = c.handleUrlDownload('https://www.youtube.com/playlist?list=A');
    expect(c.snapshot()).toMatchObject({ playlistModalVisible: true, playlistLoading: true });
    c.closePlaylistModal();
    await c.handleUrlDownload('https://www.youtube.com/playlist?list=B');
    first.resolve(playlist(5, 'First'));
    await a;
    expect(c.snapshot().playlistInfo?.title).toBe('Second');
    expect([...c.snapshot().selectedVideos]).toEqual(['p0', 'p1']);
    expect(c.snapshot().playlistLoading).toBe(false);
  });

  it('bulk add of three with one already queued starts two, and one summary says so', async () => {
    const { c, deps, messages } = setup();
    deps.video.getPlaylistInfo.mockResolvedValueOnce(playlist(4));
    await c.handleDownloadVideo(video('p1'));
    await c.handleUrlDownload('https://www.youtube.com/playlist?list=A');
    c.setSelectedVideos(new Set(['p0', 'p1', 'p2']));
    deps.video.startDownload.mockClear();
    const before = messages.length;
    await c.downloadSelectedFromPlaylist();
    expect(deps.video.startDownload.mock.calls.map((call) => call[0].title)).toEqual(['Title p0', 'Title p2']);
    expect(messages.slice(before).map((m) => m.content)).toEqual(['Added 2 · 1 was already in the queue']);
    expect(messages.at(-1)).toMatchObject({ type: 'success', key: 'batch' });
    expect(c.snapshot().playlistModalVisible).toBe(false);
  });

  // A playlist kept as an album: each selected entry goes with its place in the whole playlist.
  it.each<[string, Partial<Settings>, boolean]>([
    ['on (the default), started at once', {}, true],
    ['on, ready rows started later', { autoStartDownloads: false }, true],
    ['off', { playlistFolders: false }, false],
  ])('"Playlists as album folders" %s', async (_, settings, asAlbum) => {
    const { c, deps } = setup(settings);
    deps.video.getPlaylistInfo.mockResolvedValueOnce({ ...playlist(4), id: 'PL4' });
    await c.handleUrlDownload('https://www.youtube.com/playlist?list=PL4');
    c.setSelectedVideos(new Set(['p0', 'p2', 'p3']));
    await c.downloadSelectedFromPlaylist();
    if (settings.autoStartDownloads === false) {
      expect(deps.video.startDownload).not.toHaveBeenCalled();
      const { startAllReady } = await import('../src/downloads/readyQueue');
      await startAllReady({ video: deps.video, downloads: page.downloads, settings: deps.settings });
    }
    const sent = deps.video.startDownload.mock.calls.map((call) => [call[0].title, call[0].playlist]);
    expect(sent).toEqual(
      asAlbum
        ? [
            ['Title p0', { title: 'Mix', index: 1, count: 4, id: 'PL4' }],
            ['Title p2', { title: 'Mix', index: 3, count: 4, id: 'PL4' }],
            ['Title p3', { title: 'Mix', index: 4, count: 4, id: 'PL4' }],
          ]
        : [
            ['Title p0', undefined],
            ['Title p2', undefined],
            ['Title p3', undefined],
          ],
    );
  });

  it('a failed listing shows the error and closes the dialog', async () => {
    const { c, deps, messages } = setup();
    deps.video.getPlaylistInfo.mockRejectedValueOnce(new Error('Failed to get playlist info: No videos found in playlist'));
    await c.handleUrlDownload('https://www.youtube.com/playlist?list=A');
    await flush();
    expect(c.snapshot().playlistModalVisible).toBe(false);
    expect(messages.at(-1)).toMatchObject({ type: 'error', content: "Couldn't open the playlist: No videos found in playlist", key: 'url' });
  });
});

describe('download ids', () => {
  it('are version 4 UUIDs, all different, across several draws of random bytes', async () => {
    const { newDownloadId } = await import('../src/downloads/downloadController');
    const uuid = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;
    const draw = vi.spyOn(crypto, 'getRandomValues');
    try {
      const ids = Array.from({ length: 1000 }, () => newDownloadId());
      expect(ids.filter((x) => !uuid.test(x))).toEqual([]);
      expect(new Set(ids).size).toBe(1000);
      // a few draws for a thousand ids, not one each
      expect(draw.mock.calls.length).toBeGreaterThanOrEqual(3);
      expect(draw.mock.calls.length).toBeLessThanOrEqual(5);
    } finally {
      draw.mockRestore();
    }
  });
});

describe('the music arguments on the wire', () => {
  it('tags and a playlist place go with a start only when there are some', async () => {
    const { replaceTransport } = await import('../src/shell/bridge');
    const { VideoService } = await import('../src/shell/services');
    const sent: unknown[] = [];
    replaceTransport({ kind: 'custom', call: async (_cmd, args) => (sent.push(args), { accepted: [], refused: [] }) });
    const base = { id: 'd1', url: LINK, format: 'mp3', quality: 'best', outputPath: '/music', title: 'T', embedThumbnail: true, audioQuality: '320cbr', embedMetadata: true };
    await VideoService.startDownloads([
      base,
      { ...base, id: 'd2', tags: {}, playlist: undefined },
      { ...base, id: 'd3', tags: { track: 2 }, playlist: { title: 'Mix', index: 2, count: 10 } },
    ]);
    const items = (sent[0] as { downloads: Record<string, unknown>[] }).downloads;
    expect(items.map((d) => [d.downloadId, 'tags' in d, 'playlist' in d])).toEqual([
      ['d1', false, false],
      ['d2', false, false],
      ['d3', true, true],
    ]);
    expect(items[2]).toMatchObject({ tags: { track: 2 }, playlist: { title: 'Mix', index: 2, count: 10 } });
  });
});
