// When a desktop notification is sent for downloads that end, and what it says.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  EndingNotifier,
  MAX_WAIT_MS,
  QUIET_MS,
  notificationsFor,
  sendNotification,
  showBrowserNotification,
  showHandedBackNotification,
  type Ending,
  type NotifyRequest,
} from '../src/downloads/endingNotifications';
import { makeDownloadEventHandlers } from '../src/downloads/eventHandlers';
import { replaceTransport } from '../src/shell/bridge';
import { useFaceStore, type Face } from '../src/shell/face';
import { useDownloadStore } from '../src/shell/stores/downloadStore';
import { addRow, page } from './helpers';

const done = (title: string, path = `/music/${title}.mp3`): Ending => ({ kind: 'complete', title, path });
const failed = (title: string, error = `ERROR: ${title} is gone\nmore detail`): Ending => ({ kind: 'failed', title, error });

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

function notifier(settings: unknown, focused = false) {
  const sent: NotifyRequest[] = [];
  const state = { focused, settings };
  const n = new EndingNotifier({
    send: async (r) => void sent.push(r),
    settings: () => state.settings,
    focused: () => state.focused,
  });
  return { n, sent, state };
}

describe('which endings are told', () => {
  const on = { notifications: { enabled: true, onComplete: true, onError: true, sound: false } };
  it.each<[string, unknown, boolean, Ending, boolean]>([
    ['unfocused, all on: a completion', on, false, done('a'), true],
    ['unfocused, all on: a failure', on, false, failed('a'), true],
    ['focused: the user sees the row', on, true, done('a'), false],
    ['focused: failures too', on, true, failed('a'), false],
    ['Notifications off', { notifications: { enabled: false, onComplete: true, onError: true } }, false, done('a'), false],
    ['completions off', { notifications: { enabled: true, onComplete: false } }, false, done('a'), false],
    ['completions off, a failure still told', { notifications: { enabled: true, onComplete: false } }, false, failed('a'), true],
    ['failures off', { notifications: { enabled: true, onError: false } }, false, failed('a'), false],
    ['failures off, a completion still told', { notifications: { enabled: true, onError: false } }, false, done('a'), true],
    ['an old record {"enabled": true}: the switches count as on', { notifications: { enabled: true } }, false, failed('a'), true],
    ['an empty record', { notifications: {} }, false, done('a'), true],
    ['no record at all', {}, false, done('a'), true],
    ['a record of the wrong type', { notifications: 'yes' }, false, done('a'), true],
  ])('%s', (_name, settings, focused, ending, told) => {
    const { n, sent } = notifier(settings, focused);
    n.add(ending);
    vi.advanceTimersByTime(QUIET_MS);
    expect(sent.length > 0).toBe(told);
  });

  it('a window brought to the front before the batch is told cancels it', () => {
    const { n, sent, state } = notifier({}, false);
    n.add(done('a'));
    state.focused = true;
    vi.advanceTimersByTime(QUIET_MS);
    expect(sent).toEqual([]);
  });
});

describe('what is told', () => {
  it.each<[string, Ending[], NotifyRequest[]]>([
    ['one completion: its title, and the file to show', [done('Song A')], [{ title: 'Download complete', body: 'Song A', path: '/music/Song A.mp3', revealLabel: 'Show in folder' }]],
    ['one failure: the first line of the error', [failed('Song A')], [{ title: 'Download failed', body: 'ERROR: Song A is gone' }]],
    ['a failure without an error text: its title', [failed('Song A', '\n  \n')], [{ title: 'Download failed', body: 'Song A' }]],
    [
      'three completions: one summary naming them, newest first',
      [done('A'), done('B'), done('C')],
      [{ title: '3 downloads complete', body: 'C\nB\nA', path: '/music/C.mp3', revealLabel: 'Show in folder' }],
    ],
    [
      'five completions: three named, and how many more',
      ['A', 'B', 'C', 'D', 'E'].map((t) => done(t)),
      [{ title: '5 downloads complete', body: 'E\nD\nC\nand 2 more', path: '/music/E.mp3', revealLabel: 'Show in folder' }],
    ],
    [
      'completions and failures together: one summary of each',
      [done('A'), failed('B'), done('C'), failed('D')],
      [
        { title: '2 downloads complete', body: 'C\nA', path: '/music/C.mp3', revealLabel: 'Show in folder' },
        { title: '2 downloads failed', body: 'D\nB' },
      ],
    ],
    ['one of each: both in full', [failed('B'), done('A')], [{ title: 'Download complete', body: 'A', path: '/music/A.mp3', revealLabel: 'Show in folder' }, { title: 'Download failed', body: 'ERROR: B is gone' }]],
  ])('%s', (_name, endings, expected) => {
    expect(notificationsFor(endings)).toEqual(expected);
  });
});

describe('batching', () => {
  it('endings within about a second of each other give one summary; a later one its own', () => {
    const { n, sent } = notifier({});
    n.add(done('A'));
    vi.advanceTimersByTime(400);
    n.add(done('B'));
    vi.advanceTimersByTime(400);
    n.add(done('C'));
    expect(sent).toEqual([]);
    vi.advanceTimersByTime(QUIET_MS);
    expect(sent.map((r) => r.title)).toEqual(['3 downloads complete']);
    vi.advanceTimersByTime(5000);
    n.add(failed('D'));
    vi.advanceTimersByTime(QUIET_MS);
    expect(sent.map((r) => r.title)).toEqual(['3 downloads complete', 'Download failed']);
  });

  it('a steady stream is still told within a few seconds', () => {
    const { n, sent } = notifier({});
    for (let i = 0; i < 10; i++) {
      n.add(done(`T${i}`));
      vi.advanceTimersByTime(QUIET_MS - 100);
    }
    expect(sent.length).toBeGreaterThanOrEqual(2);
    expect(sent[0].title).toBe(`${Math.floor(MAX_WAIT_MS / (QUIET_MS - 100)) + 1} downloads complete`);
  });

  it('a failed shell.notify is logged, never thrown or shown', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const n = new EndingNotifier({ send: () => Promise.reject('No notification service'), settings: () => ({}), focused: () => false });
    n.add(done('A'));
    vi.advanceTimersByTime(QUIET_MS);
    await vi.runAllTimersAsync();
    expect(warn).toHaveBeenCalledWith('shell.notify failed:', 'No notification service');
    warn.mockRestore();
  });
});

describe('the download events feed it', () => {
  it('a completion and a failure reach the notifier with the row titles', () => {
    useDownloadStore.setState({ downloadsById: {}, downloadOrder: [], downloadIdByUrl: {}, activeDownloads: 0 });
    addRow({ id: 'd1', url: 'u1', title: 'Row title', format: 'mp3', quality: 'best' });
    const endings: Ending[] = [];
    const h = makeDownloadEventHandlers(page, { push: () => undefined }, (e) => endings.push(e));
    h.onComplete({ id: 'd1', path: '/m/Row title.mp3', filename: 'Row title.mp3' });
    h.onError({ id: 'unknown', error: 'boom' });
    h.onCancelled({ id: 'd1' });
    h.onSkipped({ id: 'd1', path: '/m/x.mp3' });
    expect(endings).toEqual([
      { kind: 'complete', title: 'Row title', path: '/m/Row title.mp3' },
      { kind: 'failed', title: 'A download', error: 'Boom' },
    ]);
  });
});

describe('browser notifications (the dev host)', () => {
  it.each<[NotificationPermission | 'absent', number]>([
    ['granted', 1],
    ['default', 0],
    ['denied', 0],
    ['absent', 0],
  ])('permission %s: %i shown', (permission, count) => {
    const shown: Array<[string, NotificationOptions | undefined]> = [];
    const saved = (globalThis as { Notification?: unknown }).Notification;
    if (permission === 'absent') delete (globalThis as { Notification?: unknown }).Notification;
    else {
      (globalThis as { Notification?: unknown }).Notification = Object.assign(
        function (this: unknown, title: string, opts?: NotificationOptions) {
          shown.push([title, opts]);
        },
        { permission },
      );
    }
    try {
      showBrowserNotification({ title: 'Download complete', body: 'Song' });
    } finally {
      (globalThis as { Notification?: unknown }).Notification = saved;
    }
    expect(shown).toHaveLength(count);
    if (count) expect(shown[0]).toEqual(['Download complete', { body: 'Song' }]);
  });
});

describe('where a page sends its notifications', () => {
  it.each<[Face, number, number, number]>([
    // [face, sent through the shell, shown by the page itself, handed-back ones shown]
    ['window', 1, 0, 1],
    ['devhost', 1, 0, 1],
    // A server hands notifications back to every page: its pages show their own, and no other.
    ['server', 0, 1, 0],
  ])('in the %s', async (face, throughShell, shownHere, handedBackShown) => {
    useFaceStore.setState({ face, known: true });
    const shell: unknown[] = [];
    replaceTransport({ kind: 'custom', call: async (cmd, args) => void shell.push([cmd, args]) });
    const shown: string[] = [];
    const saved = (globalThis as { Notification?: unknown }).Notification;
    (globalThis as { Notification?: unknown }).Notification = Object.assign(
      function (this: unknown, title: string) {
        shown.push(title);
      },
      { permission: 'granted' },
    );
    try {
      await sendNotification({ title: 'Download complete', body: 'Song' });
      expect(shell).toHaveLength(throughShell);
      expect(shown).toHaveLength(shownHere);
      showHandedBackNotification({ title: 'Download complete', body: 'From another page' });
      expect(shown).toHaveLength(shownHere + handedBackShown);
    } finally {
      (globalThis as { Notification?: unknown }).Notification = saved;
      useFaceStore.setState({ face: 'window', known: false });
    }
  });
});
