import { beforeEach, describe, expect, it, vi } from 'vitest';
import { removeStoredDownload, restoreQueue, resumeAll, resumeDownload, type QueueDeps } from '../src/downloads/queueRestore';
import { createControllers } from '../src/shell/pageControllers';
import { makeDownloadEventHandlers } from '../src/downloads/eventHandlers';
import { replaceTransport } from '../src/shell/bridge';
import { visibleQueue } from '../src/downloads/downloadState';
import { useDownloadStore } from '../src/shell/stores/downloadStore';
import { useHistoryStore } from '../src/shell/stores/historyStore';
import { addRow, page, recordMessages, resetDownloads, rowById } from './helpers';
import type { StoredDownload } from '../src/shell/types';

const store = () => useDownloadStore.getState();

function stored(id: string, status: StoredDownload['status'], progress = 0, createdAt = '2026-12-15T06:00:00.000000Z'): StoredDownload {
  return { id, url: `https://www.youtube.com/watch?v=${id}`, title: `Title ${id}`, format: 'mp3', quality: 'best', status, progress, error: status === 'failed' ? 'ERROR: gone' : null, filePath: null, createdAt };
}

function deps(list: StoredDownload[], autoStart: boolean, failResume: Set<string> = new Set(), showCompleted = false) {
  const resumed: string[] = [];
  const removed: Array<[string, boolean]> = [];
  const d: QueueDeps = {
    video: {
      getDownloads: vi.fn(async () => list),
      resumeDownload: vi.fn(async (id: string) => {
        if (failResume.has(id)) throw new Error('Failed to resume download: Download ' + id + ' is already running');
        resumed.push(id);
        return null;
      }),
      removeDownload: vi.fn(async (id: string, deleteFiles?: boolean) => {
        removed.push([id, !!deleteFiles]);
        return null;
      }),
    },
    downloads: page.downloads,
    history: page.history,
    autoStart: async () => autoStart,
    showCompleted: () => showCompleted,
  };
  return { d, resumed, removed };
}

beforeEach(() => {
  resetDownloads();
});

describe('queue rebuilt from the back end', () => {
  it('shows unfinished, interrupted and failed downloads, newest on top, with their progress', async () => {
    const { d, resumed } = deps(
      [
        stored('a', 'paused', 42.5, '2026-12-15T06:00:00.000000Z'),
        stored('b', 'completed', 100),
        stored('c', 'failed', 10, '2026-12-15T06:01:00.000000Z'),
        stored('d', 'downloading', 7, '2026-12-15T06:02:00.000000Z'),
        stored('e', 'cancelled'),
        stored('f', 'skipped', 100),
      ],
      false,
    );
    expect(await restoreQueue(d)).toBe(3);
    expect(visibleQueue(store()).map((i) => [i.id, i.status, i.progress])).toEqual([
      ['d', 'downloading', 7],
      ['c', 'failed', 10],
      ['a', 'paused', 42.5],
    ]);
    expect(rowById('c')?.error).toBe('ERROR: gone');
    expect(resumed).toEqual([]);
    // A second rebuild (a reload) adds nothing twice.
    expect(await restoreQueue(d)).toBe(0);
    expect(visibleQueue(store())).toHaveLength(3);
  });

  it('with auto-start on, interrupted downloads resume by themselves, oldest first', async () => {
    const { d, resumed } = deps([stored('x', 'paused', 5, '2026-12-15T06:00:00Z'), stored('y', 'paused', 9, '2026-12-15T06:05:00Z'), stored('z', 'failed')], true);
    await restoreQueue(d);
    expect(resumed).toEqual(['x', 'y']);
    // resumed: queued until the back end starts it
    expect(rowById('x')?.status).toBe('pending');
    expect(rowById('z')?.status).toBe('failed');
  });

  it('a refused resume puts the row back as it was; remove deletes partial files of unfinished rows only', async () => {
    const { d, removed } = deps([stored('p', 'paused', 30), stored('q', 'paused', 1)], false, new Set(['p']));
    await restoreQueue(d);
    await resumeDownload('p', d);
    expect(rowById('p')?.status).toBe('paused');
    await resumeAll(d);
    expect(rowById('q')?.status).toBe('pending');
    await removeStoredDownload('p', d);
    addRow({ id: 'done', url: 'u', title: 't', format: 'mp3', quality: 'best', status: 'completed' });
    await removeStoredDownload('done', d);
    expect(removed).toEqual([
      ['p', true],
      ['done', false],
    ]);
  });
});

describe('queue rebuilt after the page was away (a lost connection)', () => {
  const row = (id: string) => rowById(id);
  const done = (id: string, filePath: string): StoredDownload => ({ ...stored(id, 'completed', 100), filePath });

  it('rows catch up with what happened meanwhile, and rows removed elsewhere go', async () => {
    useHistoryStore.setState({ history: [] });
    for (const [id, status, progress] of [
      ['ended', 'downloading', 40],
      ['broke', 'downloading', 10],
      ['gone', 'completed', 100],
      ['going', 'downloading', 20],
      ['waiting', 'pending', 0],
      ['ready', 'ready', 0],
    ] as const) {
      addRow({ id, url: `https://www.youtube.com/watch?v=${id}`, title: id, format: 'mp3', quality: 'best', status, progress, speed: '1MiB/s' });
    }
    const { d } = deps([done('ended', '/srv/media/ended.mp3'), stored('broke', 'failed', 12), stored('going', 'downloading', 64)], false);
    await restoreQueue(d);
    expect(row('ended')).toMatchObject({ status: 'completed', progress: 100, filePath: '/srv/media/ended.mp3' });
    expect(row('ended')?.speed).toBeUndefined();
    expect(row('broke')).toMatchObject({ status: 'failed', error: 'ERROR: gone' });
    expect(row('going')).toMatchObject({ status: 'downloading', progress: 64, speed: '1MiB/s' });
    // Removed from another page meanwhile: nothing would ever update it.
    expect(row('gone')).toBeUndefined();
    // Not (or not yet) known to the back end: a start still on its way, a row queued in this page.
    expect(row('waiting')?.status).toBe('pending');
    expect(row('ready')?.status).toBe('ready');
    // The ending reached the history as its event would have.
    expect(useHistoryStore.getState().history.map((h) => h.id)).toEqual(['ended']);
  });

  it('completed downloads the page never saw are shown on a server only', async () => {
    const list = [done('other', '/srv/media/other.mp3'), stored('run', 'downloading', 30)];
    await restoreQueue(deps(list, false, new Set(), false).d);
    expect(visibleQueue(store()).map((i) => i.id)).toEqual(['run']);
    await restoreQueue(deps(list, false, new Set(), true).d);
    expect(visibleQueue(store()).map((i) => [i.id, i.status])).toEqual([
      ['other', 'completed'],
      ['run', 'downloading'],
    ]);
    expect(row('other')).toMatchObject({ progress: 100, filePath: '/srv/media/other.mp3' });
  });

  it('a resume refused because another page resumed it first follows the back end, quietly', async () => {
    const shown = recordMessages();
    const list = [stored('shared', 'paused', 30)];
    const { d } = deps(list, false, new Set(['shared']));
    await restoreQueue(d);
    list[0] = stored('shared', 'downloading', 35);
    await resumeDownload('shared', d);
    expect(row('shared')).toMatchObject({ status: 'downloading', progress: 35 });
    expect(shown).toEqual([]);
  });
});

describe('events about downloads another page started', () => {
  it('bring the download into the queue shortly after, once, without resuming anything', async () => {
    vi.useFakeTimers();
    try {
      let listed: StoredDownload[] = [];
      const calls: string[] = [];
      replaceTransport({
        kind: 'custom',
        async call(cmd) {
          calls.push(cmd);
          if (cmd === 'get_downloads') return listed;
          if (cmd === 'load_settings') return { autoStartDownloads: true };
          return null;
        },
      });
      const { rebuilds } = createControllers().queue;
      rebuilds.once();
      await vi.advanceTimersByTimeAsync(0);
      calls.length = 0;

      listed = [stored('elsewhere', 'downloading', 30), stored('stuck', 'paused', 50)];
      const pushed: string[] = [];
      const h = makeDownloadEventHandlers(page, { push: (id) => void pushed.push(id) }, undefined, rebuilds.catchUpSoon);
      for (let i = 0; i < 5; i++) h.onProgress({ id: 'elsewhere', progress: 31 + i, speed: '', eta: '', downloaded_bytes: 0, total_bytes: 0 });
      expect(pushed).toEqual([]);
      await vi.advanceTimersByTimeAsync(300);
      expect(calls).toEqual(['get_downloads']);
      expect(visibleQueue(store()).map((i) => [i.id, i.status])).toEqual([
        ['stuck', 'paused'],
        ['elsewhere', 'downloading'],
      ]);
      h.onProgress({ id: 'elsewhere', progress: 40, speed: '', eta: '', downloaded_bytes: 0, total_bytes: 0 });
      expect(pushed).toEqual(['elsewhere']);
    } finally {
      vi.useRealTimers();
    }
  });
});
