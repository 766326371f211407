import { beforeEach, describe, expect, it } from 'vitest';
import { dropRows, visibleQueue } from '../src/downloads/downloadState';
import { idsWhere, isDone } from '../src/downloads/queueState';
import { useDownloadStore } from '../src/shell/stores/downloadStore';
import { ProgressBatcher } from '../src/downloads/progressBatcher';
import { makeDownloadEventHandlers } from '../src/downloads/eventHandlers';
import { useHistoryStore } from '../src/shell/stores/historyStore';
import { addRow, applyProgress, page, removeRow, resetDownloads, rowById, showResults, updateRow } from './helpers';

const U = 'https://www.youtube.com/watch?v=aaa';
const V = 'https://www.youtube.com/watch?v=bbb';
const store = () => useDownloadStore.getState();
const add = (id: string, url: string, status: 'pending' | 'downloading' | 'completed' | 'failed' | 'skipped' | 'cancelled' = 'pending') =>
  addRow({ id, url, title: id, format: 'mp3', quality: 'best', status });

function checkInvariants() {
  const s = store();
  expect(new Set(s.downloadOrder)).toEqual(new Set(Object.keys(s.downloadsById)));
  for (const [url, id] of Object.entries(s.downloadIdByUrl)) {
    expect(s.downloadOrder.find((x) => s.downloadsById[x].url === url)).toBe(id);
  }
  expect(s.activeDownloads).toBe(Object.values(s.downloadsById).filter((d) => d.status === 'downloading').length);
}

beforeEach(() => {
  resetDownloads();
  useHistoryStore.setState({ history: [] });
});

describe('download store', () => {
  it('shows one row per URL; removing the retry brings the failed row back', () => {
    add('first', U, 'failed');
    add('retry', U, 'downloading');
    add('other', V, 'pending');
    checkInvariants();
    expect(visibleQueue(store()).map((d) => d.id)).toEqual(['other', 'retry']);
    expect(store().activeDownloads).toBe(1);
    removeRow('retry');
    checkInvariants();
    expect(visibleQueue(store()).map((d) => d.id)).toEqual(['other', 'first']);
    expect(store().activeDownloads).toBe(0);
  });

  it('clear completed removes finished items and their search results, keeps failed and cancelled', () => {
    showResults([{ id: 'aaa', title: 'a', url: U, webpage_url: U }, { id: 'bbb', title: 'b', url: V }]);
    add('f', U, 'failed');
    add('c', U, 'completed');
    add('s', V, 'skipped');
    add('x', 'https://www.youtube.com/watch?v=ccc', 'cancelled');
    expect(idsWhere(store(), isDone)).toHaveLength(2);
    page.downloads.change((s) => dropRows(s, idsWhere(s, isDone)));
    checkInvariants();
    expect(store().downloadOrder).toEqual(['x', 'f']);
    expect(store().downloadIdByUrl[U]).toBe('f');
    expect(store().searchResults).toEqual([]);
  });

  it('updateDownload ignores unknown ids and recounts only on status changes', () => {
    add('a', U);
    updateRow('nope', { status: 'downloading' });
    updateRow('a', { status: 'downloading' });
    expect(store().activeDownloads).toBe(1);
    updateRow('a', { speed: '1MiB/s' });
    expect(rowById('a')?.speed).toBe('1MiB/s');
    checkInvariants();
  });

  it('progress patches never touch an item in an end state and leave state alone when nothing applied', () => {
    for (const [id, status] of [['c', 'completed'], ['f', 'failed'], ['x', 'cancelled'], ['s', 'skipped']] as const) add(id, `${U}${id}`, status);
    const before = store().downloadsById;
    applyProgress(new Map(['c', 'f', 'x', 's', 'unknown'].map((id) => [id, { progress: 12 }])));
    expect(store().downloadsById).toBe(before);

    add('live', V, 'downloading');
    applyProgress(new Map([['live', { progress: 40, speed: '2MiB/s', stage: 'downloading' }]]));
    expect(rowById('live')).toMatchObject({ progress: 40, speed: '2MiB/s', status: 'downloading' });
    applyProgress(new Map([['live', { progress: 100, speed: undefined, stage: 'converting' }]]));
    expect(rowById('live')).not.toHaveProperty('speed');
  });

  it('a progress report of a running row copies its small live table, not the record table; its next change takes the figures along', () => {
    add('run', U, 'downloading');
    add('wait', V, 'pending');
    add('gone', `${U}gone`, 'downloading');
    const records = store().downloadsById;
    const visible = visibleQueue(store()).map((i) => i.id);
    applyProgress(new Map([['run', { progress: 30, speed: '1MiB/s', eta: '00:09' }], ['gone', { progress: 5 }]]));
    expect(store().downloadsById).toBe(records);
    expect(rowById('run')).toMatchObject({ progress: 30, speed: '1MiB/s', status: 'downloading' });
    expect(visibleQueue(store()).find((i) => i.id === 'run')).toMatchObject({ progress: 30 });
    expect(visibleQueue(store()).map((i) => i.id)).toEqual(visible);

    // a queued row's first report is a change of its record: it runs
    applyProgress(new Map([['wait', { progress: 1 }], ['run', { progress: 31 }]]));
    expect(store().downloadsById).not.toBe(records);
    expect(rowById('wait')).toMatchObject({ status: 'downloading', progress: 1 });
    expect(store().activeDownloads).toBe(3);

    // its end keeps the last figures in the record, with what the end says over them
    updateRow('run', { status: 'paused', speed: undefined });
    expect(store().downloadsById.run).toMatchObject({ status: 'paused', progress: 31, eta: '00:09' });
    expect(store().downloadsById.run).not.toHaveProperty('speed');
    expect(store().liveById).not.toHaveProperty('run');
    removeRow('gone');
    expect(store().liveById).toEqual({});
    checkInvariants();
  });
});

describe('download events', () => {
  function setup() {
    const frames: Array<() => void> = [];
    const batcher = new ProgressBatcher(
      (p) => applyProgress(p),
      (cb) => frames.push(cb),
      () => undefined,
    );
    return { batcher, frames, h: makeDownloadEventHandlers(page, batcher) };
  }

  it('coalesces progress to one store update per frame', () => {
    const { frames, h } = setup();
    add('a', U, 'downloading');
    let updates = 0;
    const un = useDownloadStore.subscribe(() => updates++);
    for (let i = 1; i <= 20; i++) h.onProgress({ id: 'a', progress: i, speed: `${i}KiB/s`, eta: '00:01', downloaded_bytes: 0, total_bytes: 0, stage: 'downloading' });
    expect(frames).toHaveLength(1);
    expect(updates).toBe(0);
    frames[0]();
    un();
    expect(updates).toBe(1);
    expect(rowById('a')).toMatchObject({ progress: 20, speed: '20KiB/s' });
  });

  it('with a spacing: reports after an update wait for it, then for a frame; after a quiet spell the next frame takes them', () => {
    let now = 0;
    const frames: Array<() => void> = [];
    const timers: Array<{ cb: () => void; ms: number }> = [];
    const applied: string[][] = [];
    const batcher = new ProgressBatcher(
      (p) => applied.push([...p.keys()]),
      (cb) => frames.push(cb),
      () => undefined,
      { minIntervalMs: 100, now: () => now, setTimer: (cb, ms) => timers.push({ cb, ms }), clearTimer: () => undefined },
    );
    batcher.push('a', { progress: 1 });
    expect([frames.length, timers.length]).toEqual([1, 0]);
    now = 5;
    frames.shift()!();
    now = 20;
    batcher.push('a', { progress: 2 });
    batcher.push('b', { progress: 3 });
    expect(frames).toHaveLength(0);
    expect(timers.map((t) => t.ms)).toEqual([85]);
    now = 105;
    timers.shift()!.cb();
    expect(applied).toEqual([['a']]);
    frames.shift()!();
    expect(applied).toEqual([['a'], ['a', 'b']]);
    now = 400;
    batcher.push('c', { progress: 1 });
    expect([frames.length, timers.length]).toEqual([1, 0]);
    batcher.dispose();
    expect(batcher.size).toBe(0);
  });

  it('a patch waiting in the batcher when download_complete arrives does not undo it', () => {
    const { frames, h } = setup();
    add('a', U, 'downloading');
    h.onProgress({ id: 'a', progress: 55, speed: '1MiB/s', eta: '00:03', downloaded_bytes: 0, total_bytes: 0, stage: 'downloading' });
    h.onComplete({ id: 'a', path: '/music/a.mp3', filename: 'a.mp3' });
    frames.forEach((f) => f());
    expect(rowById('a')).toMatchObject({ status: 'completed', progress: 100, filePath: '/music/a.mp3' });
    expect(rowById('a')).not.toHaveProperty('stage');
    const h0 = useHistoryStore.getState().history[0];
    expect(h0).toMatchObject({ id: 'a', status: 'completed', filePath: '/music/a.mp3' });
    expect(h0.completedAt).toBeInstanceOf(Date);
  });

  it('end events apply whatever the status; skipped stays out of the history; unknown ids change nothing', () => {
    const { h } = setup();
    add('s', U, 'downloading');
    add('e', V, 'pending');
    h.onSkipped({ id: 's', path: '/music/s.mp3' });
    h.onError({ id: 'e', error: 'yt-dlp failed (exit 1)' });
    h.onCancelled({ id: 'ghost' });
    h.onComplete({ id: 'ghost', path: '/x', filename: 'x' });
    expect(rowById('s')).toMatchObject({ status: 'skipped', progress: 100, filePath: '/music/s.mp3' });
    expect(rowById('e')).toMatchObject({ status: 'failed', error: 'yt-dlp failed (exit 1)' });
    expect(useHistoryStore.getState().history).toEqual([]);
    expect(store().downloadOrder).toHaveLength(2);
  });
});
