// The page's start-up as the whole App runs it against a fake back end: the order of the steps,
// the tool bootstrap one tool after the other, the automatic checks gated on yt-dlp alone, and
// Retry in the set-up dialog.
import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ToolRecord } from '../src/shell/types';
import { deferred, flush } from './helpers';

// Every step the page takes, in the order it takes them: back-end calls by name, event
// subscriptions as "listen:NAME", local-storage reads as "read:KEY".
const log = vi.hoisted(() => [] as string[]);

vi.mock('../src/shell/bridge', async (importOriginal) => {
  const real = await importOriginal<typeof import('../src/shell/bridge')>();
  return {
    ...real,
    listen: ((name, handler) => {
      log.push('listen:' + name);
      return real.listen(name, handler);
    }) as typeof real.listen,
  };
});

type Answer = 'ready' | 'missing' | 'fails' | Promise<ToolRecord>;
type Tool = 'ensure_ytdlp' | 'ensure_deno' | 'ensure_ffmpeg';

const AUTOMATIC = ['check_for_ytdlp_update', 'shell.update_check'] as const;

function answerOf(a: Answer): Promise<ToolRecord> {
  if (a === 'ready') return Promise.resolve({ installed: true, source: 'system', version: '1.0' } as ToolRecord);
  if (a === 'missing') return Promise.resolve({ installed: false } as ToolRecord);
  if (a === 'fails') return Promise.reject('Network unreachable');
  return a;
}

/** Answers for each ensure call in turn; the last one repeats. */
let ensureAnswers: Record<Tool, Answer[]>;
let calls: Array<{ cmd: string; args: Record<string, unknown> }>;

const count = (cmd: string) => log.filter((e) => e === cmd).length;

async function startApp() {
  // A fresh module graph per test: the stores read local storage as they are created, and the
  // queue is restored once per page.
  vi.resetModules();
  const bridge = await import('../src/shell/bridge');
  bridge.replaceTransport({
    kind: 'custom',
    call(cmd, args) {
      log.push(cmd);
      calls.push({ cmd, args: args as Record<string, unknown> });
      if (cmd === 'ensure_ytdlp' || cmd === 'ensure_deno' || cmd === 'ensure_ffmpeg') {
        const queue = ensureAnswers[cmd];
        return answerOf(queue.length > 1 ? queue.shift()! : queue[0]);
      }
      switch (cmd) {
        case 'load_settings':
          return Promise.resolve({ downloadPath: '/from/the/file' });
        case 'get_downloads':
          return Promise.resolve([]);
        case 'check_for_ytdlp_update':
          return Promise.resolve({ has_update: false, current: '1', latest: '1' });
        case 'shell.app_version':
          return Promise.resolve('1.0.0');
        default:
          return Promise.resolve(null);
      }
    },
  });
  const { App } = await import('../src/shell/App');
  const { useSettingsStore } = await import('../src/shell/stores/settingsStore');
  const view = render(<App />);
  return { view, useSettingsStore };
}

/** Lets every answer that is already settled reach the page. */
async function settle() {
  for (let i = 0; i < 5; i++) await act(flush);
}

let unmount: (() => void) | null = null;

beforeEach(() => {
  log.length = 0;
  calls = [];
  localStorage.clear();
  ensureAnswers = { ensure_ytdlp: ['ready'], ensure_deno: ['ready'], ensure_ffmpeg: ['ready'] };
  const realGetItem = Storage.prototype.getItem;
  vi.spyOn(Storage.prototype, 'getItem').mockImplementation(function (this: Storage, key: string) {
    log.push('read:' + key);
    return realGetItem.call(this, key);
  });
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
});

afterEach(() => {
  unmount?.();
  unmount = null;
  vi.restoreAllMocks();
});

describe('start-up wiring', () => {
  it('stored state, theme, download events, settings, then yt-dlp, deno and ffmpeg one after the other', async () => {
    localStorage.setItem('theme-storage', JSON.stringify({ state: { theme: 'light' }, version: 3 }));
    const ytdlp = deferred<ToolRecord>();
    const deno = deferred<ToolRecord>();
    ensureAnswers = { ensure_ytdlp: [ytdlp.promise], ensure_deno: [deno.promise], ensure_ffmpeg: ['ready'] };
    const { view, useSettingsStore } = await startApp();
    unmount = view.unmount;
    await settle();

    const first = (entry: string) => {
      const i = log.indexOf(entry);
      expect(i, `${entry} never happened; the steps were ${log.join(', ')}`).toBeGreaterThanOrEqual(0);
      return i;
    };
    // The three stores read their records before anything else happens.
    const theme = first('shell.set_theme');
    for (const key of ['theme-storage', 'larkspur-settings', 'larkspur-history']) expect(first('read:' + key), key).toBeLessThan(theme);
    const steps = ['shell.set_theme', 'listen:download_started', 'load_settings', 'ensure_ytdlp'];
    const at = steps.map(first);
    expect(at, log.join(', ')).toEqual([...at].sort((a, b) => a - b));
    // Rows queued with auto-start off are back before the tools are looked at.
    expect(first('read:larkspur-ready-downloads')).toBeLessThan(first('ensure_ytdlp'));

    // The stored theme was in place before the theme was applied to the window.
    expect(calls.find((c) => c.cmd === 'shell.set_theme')!.args).toMatchObject({ theme: 'light' });
    // The settings file's answer reached the store.
    expect(useSettingsStore.getState().downloadPath).toBe('/from/the/file');
    // All six download events are listened to.
    for (const e of ['download_started', 'download_progress', 'download_complete', 'download_error', 'download_cancelled', 'download_skipped']) first('listen:' + e);

    // One tool at a time: deno waits for yt-dlp's answer, and nothing automatic runs yet.
    expect(count('ensure_deno')).toBe(0);
    for (const c of AUTOMATIC) expect(count(c)).toBe(0);

    await act(async () => ytdlp.resolve({ installed: true, source: 'managed', version: '2025.01.01' } as ToolRecord));
    await settle();
    // yt-dlp ready: the checks start at once, while deno is still being ensured.
    expect(count('ensure_deno')).toBe(1);
    expect(count('ensure_ffmpeg')).toBe(0);
    for (const c of AUTOMATIC) expect(count(c), c).toBe(1);
    expect(count('get_downloads')).toBe(1);

    await act(async () => deno.resolve({ installed: true, source: 'system', version: '2.1' } as ToolRecord));
    await settle();
    expect(count('ensure_ffmpeg')).toBe(1);
    expect(log.indexOf('ensure_ytdlp')).toBeLessThan(log.indexOf('ensure_deno'));
    expect(log.indexOf('ensure_deno')).toBeLessThan(log.indexOf('ensure_ffmpeg'));
    // Each check once, each tool once.
    for (const c of [...AUTOMATIC, 'ensure_ytdlp', 'ensure_deno', 'ensure_ffmpeg']) expect(count(c), c).toBe(1);
  });

  it.each<[string, boolean, Answer, Answer, Answer]>([
    ['all three ready', true, 'ready', 'ready', 'ready'],
    ['yt-dlp ready, ffmpeg missing', true, 'ready', 'ready', 'missing'],
    ['yt-dlp ready, deno failing', true, 'ready', 'fails', 'ready'],
    ['yt-dlp missing, the others ready', false, 'missing', 'ready', 'ready'],
    ['yt-dlp failing, the others ready', false, 'fails', 'ready', 'ready'],
  ])('%s: automatic checks run: %s', async (_name, checks, y, d, f) => {
    ensureAnswers = { ensure_ytdlp: [y], ensure_deno: [d], ensure_ffmpeg: [f] };
    const { view } = await startApp();
    unmount = view.unmount;
    await waitFor(() => expect(count('ensure_ffmpeg')).toBe(1));
    await settle();
    for (const c of [...AUTOMATIC, 'get_downloads']) expect(count(c), c).toBe(checks ? 1 : 0);
  });
});

describe('Retry in the set-up dialog', () => {
  it.each<[string, Answer[], Answer[], number]>([
    // yt-dlp failed at start: nothing automatic ran; the Retry that makes it ready runs the checks.
    ['yt-dlp failed, then ready', ['fails', 'ready'], ['ready'], 0],
    // yt-dlp was ready and ffmpeg failed: the checks ran once; the Retry runs the app check again
    // (the daily yt-dlp check has already been done today).
    ['ffmpeg failed, then ready', ['ready'], ['missing', 'ready'], 1],
  ])('%s', async (_name, ytdlp, ffmpeg, checksBefore) => {
    ensureAnswers = { ensure_ytdlp: ytdlp, ensure_deno: ['ready'], ensure_ffmpeg: ffmpeg };
    const { view } = await startApp();
    unmount = view.unmount;
    await waitFor(() => expect(count('ensure_ffmpeg')).toBe(1));
    await settle();
    expect(count('shell.update_check')).toBe(checksBefore);
    expect(count('check_for_ytdlp_update')).toBe(checksBefore);

    const retry = await screen.findByRole('button', { name: 'Retry' }, { timeout: 20_000 });
    const before = log.length;
    fireEvent.click(retry);
    await waitFor(() => expect(count('ensure_ffmpeg')).toBe(2));
    await settle();
    const after = log.slice(before);
    // The bootstrap again, in order, then the automatic app check at once.
    const order = ['ensure_ytdlp', 'ensure_deno', 'ensure_ffmpeg'].map((c) => after.indexOf(c));
    expect(order, after.join(', ')).toEqual([0, 1, 2].map((i) => order[i]).sort((a, b) => a - b));
    expect(order[0]).toBeGreaterThanOrEqual(0);
    expect(after.indexOf('shell.update_check'), after.join(', ')).toBeGreaterThan(order[0]);
    expect(count('shell.update_check')).toBe(checksBefore + 1);
    // The daily yt-dlp check runs at most once a day.
    expect(count('check_for_ytdlp_update')).toBe(1);
    // The queue is restored once per page, not again on Retry.
    expect(count('get_downloads')).toBe(1);
  });
});

describe('messages said before the message module has loaded', () => {
  it("a tool notice from the first ensure call reaches the screen", async () => {
    const notice = 'The yt-dlp path in Settings is not a program; using the managed copy';
    ensureAnswers.ensure_ytdlp = [Promise.resolve({ installed: true, source: 'managed', version: '1', notice } as ToolRecord)];
    const { view } = await startApp();
    unmount = view.unmount;
    await waitFor(() => expect(document.querySelector('.ant-message')).toHaveTextContent(notice), { timeout: 10_000 });
  });

  it('are kept in order, a keyed one replacing its namesake, and shown once bound', async () => {
    vi.resetModules();
    const { notify, holdMessages, bindMessageSink } = await import('../src/shell/notify');
    vi.spyOn(console, 'info').mockImplementation(() => undefined);
    holdMessages();
    notify.loading('Searching: "a"', { key: 'search' });
    notify.info('first');
    notify.success('Found 3 results', { key: 'search', duration: 2 });
    notify.warning('gone', { key: 'x' });
    notify.destroy('x');
    const shown: unknown[] = [];
    bindMessageSink({ open: (m) => shown.push(m), destroy: () => undefined });
    expect(shown).toEqual([
      { type: 'info', content: 'first', duration: 3 },
      { type: 'success', content: 'Found 3 results', duration: 2, key: 'search' },
    ]);
    // Once bound, messages go straight through; nothing is held twice.
    notify.error('later');
    bindMessageSink({ open: (m) => shown.push(m), destroy: () => undefined });
    expect(shown).toHaveLength(3);
  });
});
