// Auto-start off: new downloads wait as ready rows, Start and Start all send them, and the rows
// survive a reload through local storage.
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { DownloadController, type ControllerDeps } from '../src/downloads/downloadController';
import { READY_STORAGE_KEY, keepReadyRows, readyIds, restoreReadyRows, startAllReady, startReady } from '../src/downloads/readyQueue';
import type { StartDownloadRequest } from '../src/shell/services';
import { useDownloadStore } from '../src/shell/stores/downloadStore';
import { DEFAULT_SETTINGS, type Settings } from '../src/shell/stores/settingsStore';
import type { PlaylistInfo, StoredDownload, VideoRecord } from '../src/shell/types';
import { addRow, batchOf, page, recordMessages, resetDownloads, rowById } from './helpers';

const video = (id: string): VideoRecord => ({ id, title: `Title ${id}`, url: `https://www.youtube.com/watch?v=${id}`, thumbnail: `https://i/${id}.jpg` });

function setup(settings: Partial<Settings>) {
  let current: Settings = { ...DEFAULT_SETTINGS, downloadPath: '/music', ...settings };
  let n = 0;
  const startDownload = vi.fn(async (r: StartDownloadRequest) => r.id);
  const startDownloads = batchOf(startDownload);
  const deps = {
    video: {
      getQuickVideoInfo: vi.fn(async () => video('x')),
      getVideoInfo: vi.fn(async () => video('x')),
      startDownload,
      startDownloads,
      getPlaylistInfo: vi.fn(async (): Promise<PlaylistInfo> => ({ title: 'P', uploader: 'U', entries: [video('p1'), video('p2')] })),
      getDownloads: vi.fn(async (): Promise<StoredDownload[]> => []),
      resumeDownload: vi.fn(async (): Promise<null> => null),
    },
    downloads: page.downloads,
    settings: () => current,
    uuid: () => `id-${++n}`,
  } satisfies ControllerDeps;
  const c = new DownloadController(deps);
  c.enabled = true;
  return { c, startDownload, startDownloads, settings: () => current, messages: recordMessages(), change: (p: Partial<Settings>) => (current = { ...current, ...p }) };
}

const store = () => useDownloadStore.getState();
const statuses = () => Object.fromEntries(store().downloadOrder.map((id) => [id, store().downloadsById[id].status]));

beforeEach(() => {
  resetDownloads();
  localStorage.clear();
});

describe('auto-start off', () => {
  it('a new download waits as a ready row; Start sends it with the options it was queued with', async () => {
    const s = setup({ autoStartDownloads: false, mp3Quality: 'vbr', embedThumbnail: false });
    await s.c.handleDownloadVideo(video('a'));
    expect(s.startDownload).not.toHaveBeenCalled();
    expect(rowById('id-1')).toMatchObject({ status: 'ready', format: 'mp3', thumbnail: 'https://i/a.jpg' });
    expect(s.messages.map((m) => m.content)).toEqual(['Ready to start: Title a']);

    // queued again: said once, not queued twice
    await s.c.handleDownloadVideo(video('a'));
    expect(store().downloadOrder).toHaveLength(1);
    expect(s.messages.at(-1)?.content).toBe('Already in the queue: Title a');

    // settings changed since: the row keeps what it was queued with
    s.change({ downloadPath: '/elsewhere', mp3Quality: '320cbr' });
    await startReady('id-1', { video: { startDownload: s.startDownload, startDownloads: s.startDownloads }, downloads: page.downloads, settings: s.settings });
    expect(s.startDownload).toHaveBeenCalledWith({
      id: 'id-1',
      url: 'https://www.youtube.com/watch?v=a',
      format: 'mp3',
      quality: 'best',
      title: 'Title a',
      outputPath: '/music',
      audioQuality: 'vbr',
      embedThumbnail: false,
      embedMetadata: true,
    });
    expect(rowById('id-1')).not.toHaveProperty('request');
    // sent: queued until the back end starts it
    expect(rowById('id-1')?.status).toBe('pending');
    // a second press finds nothing ready
    await startReady('id-1', { video: { startDownload: s.startDownload, startDownloads: s.startDownloads }, downloads: page.downloads, settings: s.settings });
    expect(s.startDownload).toHaveBeenCalledTimes(1);
  });

  it('Start all sends every ready row oldest first, and a failed start marks its row', async () => {
    const s = setup({ autoStartDownloads: false });
    for (const id of ['a', 'b', 'c']) await s.c.handleDownloadVideo(video(id));
    expect(readyIds(store())).toEqual(['id-1', 'id-2', 'id-3']);
    s.startDownload.mockImplementation(async (r) => {
      if (r.id === 'id-2') throw new Error('Failed to start download: disk full');
      return r.id;
    });
    await startAllReady({ video: { startDownload: s.startDownload, startDownloads: s.startDownloads }, downloads: page.downloads, settings: s.settings });
    expect(s.startDownload.mock.calls.map(([r]) => r.id)).toEqual(['id-1', 'id-2', 'id-3']);
    expect(statuses()).toEqual({ 'id-3': 'pending', 'id-2': 'failed', 'id-1': 'pending' });
    expect(rowById('id-2')?.error).toBe('Failed to start download: disk full');
  });

  it('a playlist is queued as ready rows; Retry of a failed row starts at once; turning auto-start on starts nothing by itself', async () => {
    const s = setup({ autoStartDownloads: false });
    await s.c.handleUrlDownload('https://www.youtube.com/playlist?list=PL1');
    await s.c.downloadSelectedFromPlaylist();
    expect(Object.values(statuses())).toEqual(['ready', 'ready']);
    s.change({ autoStartDownloads: true });
    expect(s.startDownload).not.toHaveBeenCalled();
    expect(Object.values(statuses())).toEqual(['ready', 'ready']);

    s.change({ autoStartDownloads: false });
    addRow({ id: 'old', url: video('f').url, title: 'Title f', format: 'mp3', quality: 'best', status: 'failed' });
    await s.c.handleDownloadVideo(video('f'), true);
    expect(s.startDownload).toHaveBeenCalledTimes(1);
  });

  it('auto-start on: a new download starts at once, as before', async () => {
    const s = setup({ autoStartDownloads: true });
    await s.c.handleDownloadVideo(video('a'));
    expect(s.startDownload).toHaveBeenCalledTimes(1);
    expect(statuses()).toEqual({ 'id-1': 'pending' });
  });
});

describe('ready rows across a reload', () => {
  it('are written while they exist, come back as ready rows with their requests, and are forgotten once none is left', async () => {
    const s = setup({ autoStartDownloads: false });
    const stop = keepReadyRows(page.downloads, s.settings, localStorage);
    await s.c.handleDownloadVideo(video('a'));
    await s.c.handleDownloadVideo(video('b'));
    const stored = JSON.parse(localStorage.getItem(READY_STORAGE_KEY)!);
    expect(stored.rows.map((r: { id: string }) => r.id)).toEqual(['id-1', 'id-2']);
    stop();

    // a reload: an empty queue, then the stored rows
    useDownloadStore.setState({ downloadsById: {}, downloadOrder: [], downloadIdByUrl: {}, activeDownloads: 0 });
    expect(restoreReadyRows(page.downloads, localStorage)).toBe(2);
    expect(readyIds(store())).toEqual(['id-1', 'id-2']);
    expect(rowById('id-2')).toMatchObject({ status: 'ready', title: 'Title b', request: { outputPath: '/music' } });
    // restoring twice adds nothing
    expect(restoreReadyRows(page.downloads, localStorage)).toBe(0);

    const stop2 = keepReadyRows(page.downloads, s.settings, localStorage);
    await startAllReady({ video: { startDownload: s.startDownload, startDownloads: s.startDownloads }, downloads: page.downloads, settings: s.settings });
    expect(localStorage.getItem(READY_STORAGE_KEY)).toBeNull();
    stop2();
  });

  it.each<[string, string | null]>([
    ['not JSON', '{rows:'],
    ['no rows', '{"version":1}'],
    ['rows of junk', '{"version":1,"rows":[null,7,"x",{"id":"n"},{"id":"m","url":"u","format":"mp3","quality":"best","request":{}}]}'],
    ['nothing stored', null],
  ])('%s restores nothing and breaks nothing', (_name, text) => {
    if (text !== null) localStorage.setItem(READY_STORAGE_KEY, text);
    expect(restoreReadyRows(page.downloads, localStorage)).toBe(0);
    expect(store().downloadOrder).toEqual([]);
  });
});
