// The browser's bridge: which socket a page opens, and how it lives through a socket that comes
// and goes (reconnection with back-off, calls held or failed with a text, the page told).
import { act, render, screen } from '@testing-library/react';
import { createElement } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { bridgeAddress } from '../src/shell/bridge';

describe('the socket a page opens', () => {
  it.each([
    ['the dev host passes its token on', 'http://127.0.0.1:5173/?token=abc123', 'ws://127.0.0.1:5173/bridge?token=abc123'],
    ['a token is passed on encoded', 'http://127.0.0.1:80/?token=a%2Bb%26c', 'ws://127.0.0.1/bridge?token=a%2Bb%26c'],
    ['a server over HTTPS: its cookie goes along', 'https://nas.home:8765/', 'wss://nas.home:8765/bridge'],
    ['a server over plain HTTP', 'http://192.168.1.20:8765/', 'ws://192.168.1.20:8765/bridge'],
    ['an IPv6 server', 'https://[::1]:8765/', 'wss://[::1]:8765/bridge'],
    ['an empty token is no token', 'https://nas.home/?token=', 'wss://nas.home/bridge'],
    ['a page from a file has no back end', 'file:///opt/larkspur/index.html', null],
    ['nor has an address that is no address', 'not a url', null],
  ])('%s', (_, href, expected) => {
    expect(bridgeAddress(href)).toBe(expected);
  });
});

/** A stand-in for the browser's WebSocket that the test opens, answers and closes. */
class FakeSocket {
  static made: FakeSocket[] = [];
  readyState = 0;
  sent: Array<{ id: number; cmd: string; args: unknown }> = [];
  onopen: (() => void) | null = null;
  onmessage: ((ev: { data: unknown }) => void) | null = null;
  onclose: (() => void) | null = null;
  onerror: (() => void) | null = null;
  constructor(readonly url: string) {
    FakeSocket.made.push(this);
  }
  send(text: string) {
    if (this.readyState !== 1) throw new Error('not open');
    this.sent.push(JSON.parse(text));
  }
  close() {
    this.readyState = 3;
  }
  // The server's side:
  accept() {
    this.readyState = 1;
    this.onopen?.();
  }
  drop() {
    this.readyState = 3;
    this.onerror?.();
    this.onclose?.();
  }
  reply(id: number, body: { ok?: unknown; error?: unknown }) {
    this.onmessage?.({ data: JSON.stringify({ id, ...body }) });
  }
  event(event: string, payload: unknown) {
    this.onmessage?.({ data: JSON.stringify({ event, payload }) });
  }
}

const last = () => FakeSocket.made[FakeSocket.made.length - 1];

let loaded: typeof import('../src/shell/bridge') | null = null;

async function loadBridge(href: string) {
  FakeSocket.made = [];
  window.history.replaceState(null, '', href);
  vi.stubGlobal('WebSocket', FakeSocket);
  vi.resetModules();
  loaded = await import('../src/shell/bridge');
  return loaded;
}

/** How the server answers the page's own address while the socket fails (null: not at all). */
let pageAnswer: number | null = null;
let pageChecks = 0;

beforeEach(() => {
  vi.useFakeTimers();
  pageAnswer = null;
  pageChecks = 0;
  vi.stubGlobal('fetch', async () => {
    pageChecks++;
    if (pageAnswer === null) throw new TypeError('Failed to fetch');
    return { status: pageAnswer } as Response;
  });
});

afterEach(() => {
  // The page's socket ends with the test (it would hear the next test's page events otherwise).
  loaded?.replaceTransport({ kind: 'custom', call: async () => null });
  loaded = null;
  vi.useRealTimers();
  vi.unstubAllGlobals();
  (globalThis as { WebSocket?: unknown }).WebSocket = undefined;
  window.history.replaceState(null, '', '/');
});

describe('a server page whose socket comes and goes', () => {
  it('reconnects with growing pauses up to a few seconds, holds new calls, fails the ones in flight, and says when it is back', async () => {
    const bridge = await loadBridge('/');
    const states: string[] = [];
    bridge.onConnectionChange((s) => states.push(s));
    let reconnected = 0;
    bridge.onReconnected(() => reconnected++);
    const events: unknown[] = [];
    await bridge.listen('download_progress', (p) => events.push(p));

    expect(bridge.transportKind()).toBe('websocket');
    expect(FakeSocket.made.map((s) => s.url)).toEqual(['ws://localhost:3000/bridge']);
    expect(bridge.connectionState()).toBe('connecting');
    last().accept();
    expect(bridge.connectionState()).toBe('open');
    expect(reconnected).toBe(0);

    const version = bridge.invoke('shell.app_version');
    last().reply(last().sent[0].id, { ok: '2.0.0' });
    await expect(version).resolves.toBe('2.0.0');

    // The server goes away with a call in flight.
    const inFlight = bridge.invoke('get_downloads');
    const first = last();
    first.drop();
    await expect(inFlight).rejects.toBe(bridge.CONNECTION_LOST_TEXT);
    expect(bridge.connectionState()).toBe('reconnecting');

    // A call made now waits for the connection.
    const held = bridge.invoke('load_settings');
    let heldSettled = false;
    held.then(
      () => (heldSettled = true),
      () => (heldSettled = true),
    );

    // Each failed attempt waits longer, up to the last pause, which repeats.
    const pauses: number[] = [];
    for (let attempt = 0; attempt < 7; attempt++) {
      const before = FakeSocket.made.length;
      let waited = 0;
      while (FakeSocket.made.length === before) {
        await vi.advanceTimersByTimeAsync(50);
        waited += 50;
        expect(waited).toBeLessThanOrEqual(10000);
      }
      pauses.push(waited);
      if (attempt < 6) last().drop();
    }
    expect(pauses).toEqual([250, 500, 1000, 2000, 4000, 4000, 4000]);
    // (Twice it asked whether the server still lets it in: the server was away.)
    expect(pageChecks).toBe(2);
    expect(heldSettled).toBe(false);
    expect(first.sent.map((f) => f.cmd)).toEqual(['shell.app_version', 'get_downloads']);

    // Back: the held call goes out on the new socket, the page hears of it once.
    const now = last();
    now.accept();
    expect(bridge.connectionState()).toBe('open');
    expect(reconnected).toBe(1);
    expect(now.sent.map((f) => f.cmd)).toEqual(['load_settings']);
    now.reply(now.sent[0].id, { ok: { downloadPath: '/srv/music' } });
    await expect(held).resolves.toEqual({ downloadPath: '/srv/music' });
    now.event('download_progress', { id: 'd1', progress: 50 });
    expect(events).toEqual([{ id: 'd1', progress: 50 }]);
    expect(states).toEqual(['open', 'reconnecting', 'open']);
  });

  it('a call held too long fails with a text; coming back online tries again at once', async () => {
    const bridge = await loadBridge('/');
    last().drop();
    const held = bridge.invoke('get_downloads');
    const outcome = held.catch((e: unknown) => e);
    // Several attempts fail meanwhile, so the pause has grown to its longest.
    for (let i = 0; i < 5; i++) {
      await vi.advanceTimersByTimeAsync(4000);
      last().drop();
    }
    await vi.advanceTimersByTimeAsync(bridge.CALL_WAIT_MS);
    expect(await outcome).toBe(bridge.NOT_CONNECTED_TEXT);

    last().drop();
    const before = FakeSocket.made.length;
    window.dispatchEvent(new Event('online'));
    expect(FakeSocket.made.length).toBe(before + 1);
    last().accept();
    expect(bridge.connectionState()).toBe('open');
  });

  it('a socket that looks open but does not answer after the page wakes up is given up for a new one', async () => {
    const bridge = await loadBridge('/');
    const stale = last();
    stale.accept();
    const pending = bridge.invoke('get_playlist_info', { url: 'x' }).catch((e: unknown) => e);
    Object.defineProperty(document, 'visibilityState', { value: 'visible', configurable: true });
    document.dispatchEvent(new Event('visibilitychange'));
    expect(stale.sent.map((f) => f.cmd)).toEqual(['get_playlist_info', 'shell.app_version']);
    await vi.advanceTimersByTimeAsync(bridge.PROBE_TIMEOUT_MS);
    expect(bridge.connectionState()).toBe('reconnecting');
    expect(await pending).toBe(bridge.CONNECTION_LOST_TEXT);
    await vi.advanceTimersByTimeAsync(250);
    expect(FakeSocket.made).toHaveLength(2);

    // One that answers in time stays.
    last().accept();
    const live = last();
    document.dispatchEvent(new Event('visibilitychange'));
    live.reply(live.sent[0].id, { ok: '2.0.0' });
    await vi.advanceTimersByTimeAsync(bridge.PROBE_TIMEOUT_MS * 2);
    expect(FakeSocket.made).toHaveLength(2);
    expect(bridge.connectionState()).toBe('open');
  });

  it('the page shows "Reconnecting…" while the socket is down, and nothing once it is back', async () => {
    await loadBridge('/');
    const { ConnectionBanner } = await import('../src/shell/ConnectionBanner');
    const { t } = await import('../src/i18n/locale');
    last().accept();
    render(createElement(ConnectionBanner));
    expect(screen.queryByRole('status')).toBeNull();
    act(() => last().drop());
    expect(screen.getByRole('status')).toHaveTextContent(t('connection.reconnecting'));
    await act(() => vi.advanceTimersByTimeAsync(250));
    act(() => last().accept());
    expect(screen.queryByRole('status')).toBeNull();
  });

  it('a server that refuses the browser (its token was replaced) signs the page out instead of being hammered', async () => {
    const bridge = await loadBridge('/');
    const { ConnectionBanner } = await import('../src/shell/ConnectionBanner');
    render(createElement(ConnectionBanner));
    pageAnswer = 403;
    const held = bridge.invoke('get_downloads').catch((e: unknown) => e);
    act(() => last().drop());
    for (let i = 0; i < 2; i++) {
      await act(() => vi.advanceTimersByTimeAsync(1000));
      act(() => last().drop());
    }
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(pageChecks).toBe(1);
    expect(bridge.connectionState()).toBe('signed-out');
    expect(await held).toBe(bridge.SIGNED_OUT_TEXT);
    await expect(bridge.invoke('load_settings')).rejects.toBe(bridge.SIGNED_OUT_TEXT);
    expect(screen.getByRole('alert')).toHaveTextContent(bridge.SIGNED_OUT_TEXT);
    const attempts = FakeSocket.made.length;
    await act(() => vi.advanceTimersByTimeAsync(120000));
    expect(FakeSocket.made).toHaveLength(attempts);

    // Signed in again (in another tab, say) and back to the page: it tries again, and is in.
    act(() => {
      Object.defineProperty(document, 'visibilityState', { value: 'visible', configurable: true });
      document.dispatchEvent(new Event('visibilitychange'));
    });
    expect(FakeSocket.made).toHaveLength(attempts + 1);
    act(() => last().accept());
    expect(bridge.connectionState()).toBe('open');
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('locked out for too many wrong tokens, the page waits out the minute before it tries again', async () => {
    const bridge = await loadBridge('/');
    pageAnswer = 429;
    last().drop();
    for (let i = 0; i < 2; i++) {
      await vi.advanceTimersByTimeAsync(1000);
      last().drop();
    }
    const attempts = FakeSocket.made.length;
    await vi.advanceTimersByTimeAsync(bridge.LOCKED_OUT_WAIT_MS - 100);
    expect(FakeSocket.made).toHaveLength(attempts);
    await vi.advanceTimersByTimeAsync(200);
    expect(FakeSocket.made).toHaveLength(attempts + 1);
    expect(bridge.connectionState()).toBe('reconnecting');
  });

  it('the dev host page keeps its token in the socket address, on every attempt', async () => {
    await loadBridge('/?token=deadbeef');
    last().drop();
    await vi.advanceTimersByTimeAsync(250);
    expect(FakeSocket.made.map((s) => s.url)).toEqual(['ws://localhost:3000/bridge?token=deadbeef', 'ws://localhost:3000/bridge?token=deadbeef']);
  });
});
