// The queue's pure parts (link scanning, counting, batching, failure words, colours) and the
// controller's many-at-once paths against a fake back end.
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { inBatches, MANY_ROWS, planQueue, ROWS_PER_BATCH, runBounded, summaryText, emptyOutcome } from '../src/downloads/batchQueue';
import { DownloadController, type ControllerDeps } from '../src/downloads/downloadController';
import { STARTS_PER_CALL } from '../src/downloads/readyQueue';
import { failureSentence, shortFailure } from '../src/downloads/failureText';
import { scanLinks } from '../src/downloads/linkRules';
import { countQueue, countsText, queuePositions, rowCounts, visibleIds, type QueueRecords } from '../src/downloads/queueState';
import { failureMessage, plainError } from '../src/shell/errorText';
import { switchLanguage, t } from '../src/i18n/locale';
import type { StartDownloadRequest, StartDownloadsAnswer } from '../src/shell/services';
import { useDownloadStore } from '../src/shell/stores/downloadStore';
import { DEFAULT_SETTINGS, type Settings } from '../src/shell/stores/settingsStore';
import { contrastRatio, PALETTES, TEXT_COLOURS, TEXT_SURFACES } from '../src/shell/theme';
import type { DownloadItem, PlaylistInfo, RowStatus, StoredDownload, VideoRecord } from '../src/shell/types';
import { applyProgress, batchOf, deferred, page, recordMessages, resetDownloads, startRow, updateRow } from './helpers';

const W = (id: string) => `https://www.youtube.com/watch?v=${id}`;

describe('links in a text', () => {
  it.each([
    ['one per line (line breaks were lost before)', `${W('a')}\n${W('b')}\r\n${W('c')}`, [W('a'), W('b'), W('c')], 0],
    ['several on a line, between words and commas', `look: ${W('a')}, and https://youtu.be/b.`, [W('a'), 'https://youtu.be/b'], 0],
    ['the same video twice, in two spellings', `${W('a')} https://youtu.be/a ${W('a')}&t=3`, [W('a')], 2],
    ['without https://', 'youtu.be/x www.youtube.com/watch?v=y', ['https://youtu.be/x', 'https://www.youtube.com/watch?v=y'], 0],
    ['a playlist beside a video', `${W('a')} https://www.youtube.com/playlist?list=PL1`, [W('a'), 'https://www.youtube.com/playlist?list=PL1'], 0],
    ['a URI list with its comments', `# from a browser\r\n${W('a')}\r\n`, [W('a')], 0],
    ['other sites and plain words', 'https://example.com/watch?v=a some song', [], 0],
    ['a link inside a bracket', `(${W('a')})`, [W('a')], 0],
  ])('%s', (_name, text, links, repeated) => {
    expect(scanLinks(text)).toEqual({ links, repeated });
  });
});

const item = (id: string, status: RowStatus, url = W(id)): DownloadItem => ({ id, url, title: id, format: 'mp3', quality: 'best', status, progress: 0, createdAt: new Date(0) });

function records(items: DownloadItem[]): QueueRecords {
  // given oldest first; the order is newest first
  const downloadsById = Object.fromEntries(items.map((i) => [i.id, i]));
  const downloadIdByUrl: Record<string, string> = {};
  for (const i of items) downloadIdByUrl[i.url] = i.id;
  return { downloadsById, downloadOrder: items.map((i) => i.id).reverse(), downloadIdByUrl };
}

describe('counting the queue', () => {
  const r = records([
    item('run', 'downloading'),
    item('q1', 'pending'),
    item('old', 'failed', W('same')),
    item('q2', 'pending'),
    item('new', 'pending', W('same')),
    item('done', 'completed'),
    item('gone', 'cancelled'),
    item('wait', 'ready'),
    item('cut', 'paused'),
  ]);

  it('running and queued, for the header', () => {
    expect(countQueue(r.downloadsById)).toEqual({ downloading: 1, queued: 3 });
    expect(countsText({ downloading: 1, queued: 3 }, t)).toBe('1 downloading · 3 queued');
    expect(countsText({ downloading: 0, queued: 2 }, t)).toBe('2 queued');
    expect(countsText({ downloading: 0, queued: 0 }, t)).toBe('');
  });

  it("queued rows' places, oldest first", () => {
    expect([...queuePositions(r).entries()]).toEqual([
      ['q1', 1],
      ['q2', 2],
      ['new', 3],
    ]);
    // asked again for the same records: the same answer, not worked out again
    expect(queuePositions(r)).toBe(queuePositions(r));
  });

  it("the header's buttons count the visible rows only (a retried failure's old row is hidden)", () => {
    expect(rowCounts(r)).toEqual({ ready: 1, interrupted: 1, failed: 0, active: 4, finished: 2 });
    // the same counts after a change of fields: the same object (the header draws nothing again)
    const counts = rowCounts(r);
    const progressed = { ...r, downloadsById: { ...r.downloadsById, q1: { ...r.downloadsById.q1, progress: 40 } } };
    expect(rowCounts(progressed)).toBe(counts);
    const failed = { ...r, downloadsById: { ...r.downloadsById, q1: { ...r.downloadsById.q1, status: 'failed' as const } } };
    expect(rowCounts(failed)).toEqual({ ...counts, failed: 1, active: 3, finished: 3 });
  });

  it('the visible rows stay the same list while only their fields change, a new one when rows come or go', () => {
    const before = visibleIds(r);
    const progressed = { ...r, downloadsById: { ...r.downloadsById, q1: { ...r.downloadsById.q1, progress: 40 } } };
    expect(visibleIds(progressed)).toBe(before);
    const fewer = { ...progressed, downloadOrder: progressed.downloadOrder.filter((id) => id !== 'q2') };
    expect(visibleIds(fewer)).not.toBe(before);
    expect(visibleIds(fewer)).toEqual(before.filter((id) => id !== 'q2'));
  });

  it('a first progress report moves a queued row to running; download_started does too and keeps the recovery', () => {
    useDownloadStore.setState({ ...records([item('a', 'pending'), item('b', 'pending')]), activeDownloads: 0, queuedDownloads: 2 });
    applyProgress(new Map([['a', { progress: 3 }]]));
    expect(useDownloadStore.getState()).toMatchObject({ activeDownloads: 1, queuedDownloads: 1 });
    startRow('b', 'Updated yt-dlp and retried');
    expect(useDownloadStore.getState().downloadsById.b).toMatchObject({ status: 'downloading', recovery: 'Updated yt-dlp and retried' });
    expect(useDownloadStore.getState()).toMatchObject({ activeDownloads: 2, queuedDownloads: 0 });
  });
});

describe('batching', () => {
  it('splits into runs', () => {
    expect(inBatches([1, 2, 3, 4, 5], 2)).toEqual([[1, 2], [3, 4], [5]]);
    expect(inBatches([], 3)).toEqual([]);
  });

  it('runs at most the limit at once, in order, and stops taking new work when told', async () => {
    let running = 0;
    let most = 0;
    const started: number[] = [];
    let stop = false;
    const taken = await runBounded(
      Array.from({ length: 20 }, (_, i) => i),
      3,
      async (i) => {
        started.push(i);
        running++;
        most = Math.max(most, running);
        await new Promise((r) => setTimeout(r, 1));
        running--;
        if (i === 9) stop = true;
      },
      () => stop,
    );
    expect(most).toBe(3);
    expect(started).toEqual([...started].sort((a, b) => a - b));
    expect(taken).toBeLessThan(20);
    expect(taken).toBe(started.length);
  });

  it('plans rows once per URL and leaves out what is queued already', () => {
    const r = records([item('x', 'downloading', W('a')), item('y', 'failed', W('f'))]);
    let n = 0;
    const plan = planQueue(
      r,
      [
        { id: 'a', title: 'A', url: W('a') },
        { id: 'b', title: 'B', url: W('b') },
        { id: 'b', title: 'B', url: W('b') },
        { id: 'f', title: 'F', url: W('f') },
      ],
      { makeId: () => `n${++n}`, format: 'mp3', quality: 'best', status: 'pending', request: { outputPath: '/m', embedThumbnail: true, audioQuality: '320cbr', embedMetadata: true } },
    );
    // a failed row is no obstacle: its video is queued again
    expect(plan.items.map((i) => [i.id, i.url, i.status])).toEqual([
      ['n1', W('b'), 'pending'],
      ['n2', W('f'), 'pending'],
    ]);
    expect(plan.alreadyQueued).toBe(2);
  });

  it.each([
    [{ added: 4998, inFolder: 2 }, 'Added 4,998 · 2 already in the folder'],
    [{ added: 3, alreadyQueued: 1 }, 'Added 3 · 1 was already in the queue'],
    [{ added: 1, alreadyQueued: 2, failed: 1, firstError: 'disk full' }, 'Added 1 · 2 were already in the queue · 1 could not start (disk full)'],
    [{ added: 0, alreadyQueued: 3 }, 'Nothing added · 3 were already in the queue'],
    [{ added: 250, leftOut: 4750 }, 'Added 250 · stopped: 4,750 not added'],
    [{ added: 2, ready: true, unreadable: 1 }, 'Ready to start 2 · 1 link could not be read'],
  ])('summary %j', (parts, text) => {
    expect(summaryText({ ...emptyOutcome(), ...parts }, t)).toBe(text);
  });

  it.each([
    [{ added: 4998, inFolder: 2 }, 'S-au adăugat 4.998 · 2 există deja în dosar'],
    [{ added: 1, alreadyQueued: 1 }, '1 adăugat · 1 era deja în coadă'],
    [{ added: 0, unreadable: 20 }, 'Nu s-a adăugat nimic · 20 de linkuri nu au putut fi citite'],
  ])('summary in Romanian %j', async (parts, text) => {
    await switchLanguage('ro');
    try {
      expect(summaryText({ ...emptyOutcome(), ...parts }, t)).toBe(text);
    } finally {
      await switchLanguage('en');
    }
  });
});

describe("a failure's words", () => {
  it.each([
    ['Failed to get video info: yt-dlp failed: boom', 'boom'],
    ['Failed: Failed to start download: disk full', 'disk full'],
    ['ERROR: [youtube] abc123: Video unavailable', 'Video unavailable'],
    ['Error: No search results found', 'No search results found'],
    ['No download with id x', 'No download with id x'],
  ])('%s', (raw, words) => {
    expect(plainError(raw)).toBe(words);
  });

  it('a message says the lead once', () => {
    expect(failureMessage("Couldn't read this link", new Error('Failed to get video info: yt-dlp failed: ERROR: [youtube] x: Private video'))).toBe(
      "Couldn't read this link: Private video",
    );
  });

  it("a failed row: the back end's hint, else yt-dlp's last ERROR line made short, else a plain fallback", () => {
    const raw =
      "yt-dlp failed (exit 1). Last stderr:\nWARNING: something\nERROR: [generic] None: Unable to download webpage: HTTP Error 404: Not Found (caused by <HTTPError 404: 'Not Found'>); please report this issue on https://github.com/yt-dlp/yt-dlp/issues?q= , filling out the template";
    expect(shortFailure(raw)).toBe('Unable to download webpage: HTTP Error 404: Not Found');
    expect(failureSentence({ error: raw, errorHint: 'YouTube asked to confirm you are not a bot. Update yt-dlp in Settings, then turn on browser cookies.' })).toMatch(/^YouTube asked/);
    expect(failureSentence({ error: 'Failed to start download: disk full' })).toBe('Disk full');
    expect(failureSentence({})).toBe('Download failed');
  });
});

describe('colours', () => {
  it.each(['dark', 'light'] as const)('every text colour of the %s theme is at least 4.5:1 on every surface', (theme) => {
    const p = PALETTES[theme];
    const low: string[] = [];
    for (const text of TEXT_COLOURS) {
      for (const surface of TEXT_SURFACES) {
        const ratio = contrastRatio(p[text], p[surface]);
        if (ratio < 4.5) low.push(`${text} on ${surface}: ${ratio.toFixed(2)}`);
      }
    }
    expect(low).toEqual([]);
  });
});

// The controller's paths for many videos, against a fake back end.
const video = (id: string): VideoRecord => ({ id, title: `Title ${id}`, url: W(id), webpage_url: W(id) });

function setup(settings: Partial<Settings> = {}) {
  let n = 0;
  const deps = {
    video: {
      getQuickVideoInfo: vi.fn(async (url: string) => {
        const id = new URL(url).searchParams.get('v') ?? new URL(url).pathname.slice(1);
        if (id.startsWith('bad')) throw new Error('Failed to get quick video info: HTTP 404');
        return video(id);
      }),
      getVideoInfo: vi.fn(async (url: string) => {
        const id = new URL(url).searchParams.get('v') ?? new URL(url).pathname.slice(1);
        if (id.startsWith('bad')) throw new Error('Failed to get video info: yt-dlp failed: ERROR: Video unavailable');
        return video(id);
      }),
      startDownload: vi.fn(async (r: StartDownloadRequest) => r.id),
      startDownloads: undefined as unknown as ReturnType<typeof batchOf>,
      getPlaylistInfo: vi.fn(async (): Promise<PlaylistInfo> => ({ title: 'P', uploader: 'U', entries: [] })),
      getDownloads: vi.fn(async (): Promise<StoredDownload[]> => []),
      resumeDownload: vi.fn(async (): Promise<null> => null),
    },
    downloads: page.downloads,
    settings: () => ({ ...DEFAULT_SETTINGS, downloadPath: '/music', ...settings }),
    uuid: () => `id-${++n}`,
  } satisfies ControllerDeps;
  deps.video.startDownloads = batchOf(deps.video.startDownload);
  const c = new DownloadController(deps);
  c.setEnabled(true);
  return { c, deps, messages: recordMessages() };
}

const store = () => useDownloadStore.getState();

beforeEach(() => {
  resetDownloads();
});

describe('several links at once', () => {
  it('queues each video once, says what was queued already and what could not be read', async () => {
    const { c, deps, messages } = setup();
    await c.handleDownloadVideo(video('b'));
    await c.handleUrlDownload([W('a'), W('b'), 'https://youtu.be/a', W('bad1'), W('c')].join('\n'));
    expect(deps.video.startDownload.mock.calls.map((call) => call[0].url)).toEqual([W('b'), W('a'), W('c')]);
    // b was queued before, and a given twice: both count as already in the queue
    expect(messages.at(-1)).toMatchObject({ type: 'warning', content: 'Added 2 · 2 were already in the queue · 1 link could not be read' });
    expect(c.snapshot().pendingUrls).toEqual([]);
    expect(store().queuedDownloads).toBe(3);
  });

  it('links given while the tools are set up are kept, then queued once they are ready', async () => {
    const { c, deps, messages } = setup();
    c.setEnabled(false);
    expect(c.holdLinks(`${W('a')}\n${W('b')}`)).toBe(2);
    expect(c.holdLinks(W('a'))).toBe(0);
    expect(messages.at(-1)?.content).toBe('Larkspur is still setting up: 2 links will be queued once it is ready');
    expect(deps.video.getQuickVideoInfo).not.toHaveBeenCalled();
    c.setEnabled(true);
    await vi.waitFor(() => expect(deps.video.startDownload).toHaveBeenCalledTimes(2));
    expect(c.snapshot().heldLinks).toEqual([]);
  });
});

describe('a big selection', () => {
  const playlist = (n: number): PlaylistInfo => ({ title: 'Big', uploader: 'U', entries: Array.from({ length: n }, (_, i) => video(`e${i}`)) });

  it('goes into the queue a batch at a time, started a call of STARTS_PER_CALL at a time, and one summary', async () => {
    const { c, deps, messages } = setup();
    const n = 2 * STARTS_PER_CALL + 10;
    deps.video.getPlaylistInfo.mockResolvedValueOnce(playlist(n));
    const sizes: number[] = [];
    deps.video.startDownloads.mockImplementation(async (reqs) => {
      sizes.push(reqs.length);
      const answer: StartDownloadsAnswer = { accepted: [], refused: [] };
      for (const r of reqs) {
        // two are in the folder already: the back end says so before it answers; one it refuses
        if (r.url === W('e3') || r.url === W('e7')) updateRow(r.id, { status: 'skipped' });
        if (r.url === W('e300')) answer.refused.push({ downloadId: r.id, error: 'No download folder was given' });
        else answer.accepted.push(r.id);
      }
      return answer;
    });
    await c.handleUrlDownload('https://www.youtube.com/playlist?list=BIG');
    let changes = 0;
    const stop = useDownloadStore.subscribe((s, before) => {
      if (s.downloadOrder !== before.downloadOrder) changes++;
    });
    await c.downloadSelectedFromPlaylist();
    stop();
    expect(sizes).toEqual([STARTS_PER_CALL, STARTS_PER_CALL, 10]);
    expect(deps.video.startDownload).not.toHaveBeenCalled();
    expect(store().downloadOrder).toHaveLength(n);
    // drawn a batch at a time
    expect(changes).toBe(Math.ceil(n / ROWS_PER_BATCH));
    const refused = Object.values(store().downloadsById).find((d) => d.url === W('e300'));
    expect(refused).toMatchObject({ status: 'failed', error: 'Failed to start download: No download folder was given' });
    expect(messages.filter((m) => m.type === 'loading').map((m) => m.content)[0]).toBe(`Adding 0 of ${n.toLocaleString('en')}…`);
    expect(messages.at(-1)).toMatchObject({
      type: 'warning',
      content: `Added ${(n - 3).toLocaleString('en')} · 2 already in the folder · 1 could not start (No download folder was given)`,
    });
  });

  it.each([
    [MANY_ROWS, false],
    [MANY_ROWS + 1, true],
  ])('a selection of %i (one batch) is told as it goes: %s', async (n, told) => {
    const { c, deps, messages } = setup();
    deps.video.getPlaylistInfo.mockResolvedValueOnce(playlist(n));
    await c.handleUrlDownload('https://www.youtube.com/playlist?list=BIG');
    await c.downloadSelectedFromPlaylist();
    const notices = messages.filter((m) => m.type === 'loading' && m.content.startsWith('Adding'));
    expect(notices.length > 0).toBe(told);
    if (told) expect(notices[0].action?.label).toBe('Stop');
    expect(messages.at(-1)?.content).toBe(`Added ${n.toLocaleString('en')}`);
  });

  it('a batch call that fails as a whole fails its rows with its words', async () => {
    const { c, deps, messages } = setup();
    deps.video.getPlaylistInfo.mockResolvedValueOnce(playlist(3));
    deps.video.startDownloads.mockRejectedValueOnce(new Error('Failed to start downloads: Connection lost'));
    await c.handleUrlDownload('https://www.youtube.com/playlist?list=BIG');
    await c.downloadSelectedFromPlaylist();
    expect(Object.values(store().downloadsById).map((d) => d.status)).toEqual(['failed', 'failed', 'failed']);
    expect(messages.at(-1)).toMatchObject({ type: 'warning', content: 'Nothing added · 3 could not start (Connection lost)' });
  });

  it('Stop leaves the rest out and says how many', async () => {
    const { c, deps, messages } = setup();
    const n = STARTS_PER_CALL * 2;
    deps.video.getPlaylistInfo.mockResolvedValueOnce(playlist(n));
    const gate = deferred<void>();
    let calls = 0;
    const single = deps.video.startDownloads.getMockImplementation()!;
    deps.video.startDownloads.mockImplementation(async (reqs) => {
      // the first call waits: the user presses Stop meanwhile
      if (++calls === 1) await gate.promise;
      return single(reqs);
    });
    await c.handleUrlDownload('https://www.youtube.com/playlist?list=BIG');
    const run = c.downloadSelectedFromPlaylist();
    await vi.waitFor(() => expect(calls).toBe(1));
    // the notice's Stop
    messages.filter((m) => m.type === 'loading').at(-1)!.action!.onClick();
    gate.resolve();
    await run;
    expect(calls).toBe(1);
    // only the rows sent stay in the queue (the next call's, drawn meanwhile, go again)
    expect(store().downloadOrder).toHaveLength(STARTS_PER_CALL);
    expect(messages.at(-1)?.content).toBe(`Added ${STARTS_PER_CALL.toLocaleString('en')} · stopped: ${(n - STARTS_PER_CALL).toLocaleString('en')} not added`);
  });
});
