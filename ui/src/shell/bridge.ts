// The one module that talks to the back end. Everything else calls `invoke` and `listen`.
//
// Two transports exist and one is picked when this module loads:
//  - inside the application window (WebKitGTK) the page posts to the `larkspur` script
//    message handler and receives events through `window.__larkspurEvent(name, payload)`;
//  - in a browser the page opens a WebSocket at `/bridge` on its own host and exchanges JSON
//    text frames: the dev host's page carries `?token=TOKEN` in its address and passes it on
//    (`/bridge?token=TOKEN`); a server's page was signed in by a cookie, which the browser
//    sends with the socket by itself.
//
// A browser's socket comes and goes (a phone sleeps, a laptop changes network, the server
// restarts): the transport opens it again by itself, backing off up to a few seconds. Calls
// made meanwhile wait for the connection (for a limited time); calls in flight when it drops
// fail with a text that says so. The page hears of the state through `onConnectionChange`
// and of each reconnection through `onReconnected`.

import type {
  DownloadCancelledPayload,
  DownloadCompletePayload,
  DownloadErrorPayload,
  DownloadProgressPayload,
  DownloadSkippedPayload,
  DownloadStartedPayload,
  PlaylistInfo,
  SearchFallbackPayload,
  SettingsRecord,
  ToolRecord,
  UpdateOffer,
  VideoFormat,
  StoredDownload,
  VideoRecord,
  DownloadTags,
  PlaylistPlaceArgs,
  SubscriptionRecord,
  SubscriptionCheckedPayload,
} from './types';
import { errorText } from './errorText';

export type { DownloadTags, PlaylistPlaceArgs, SubscriptionRecord, SubscriptionCheckedPayload };

/** What one download is started with (`start_download`, and each item of `start_downloads`). */
export interface StartDownloadArgs {
  downloadId: string;
  url: string;
  format: string;
  quality: string;
  outputPath: string;
  title?: string | null;
  embedThumbnail?: boolean | null;
  audioQuality?: string | null;
  embedMetadata?: boolean | null;
  /** An audio download's own tags (with embedded metadata). */
  tags?: DownloadTags | null;
  /** An embedded cover cropped to its centred square; the setting `squareCover` (on) when absent. */
  squareCover?: boolean | null;
  /** The playlist this download belongs to, kept as an album in a folder of its own. */
  playlist?: PlaylistPlaceArgs | null;
  /** An audio download of a video with chapters kept as one track a chapter, in a folder named after the video. */
  splitChapters?: boolean | null;
}

/** What a playlist or channel is watched with; the options left out come from the settings. */
export interface AddSubscriptionArgs {
  url: string;
  format: string;
  quality: string;
  outputPath: string;
  audioQuality?: string | null;
  /** Only videos added later are downloaded (the default); false downloads what is there now too. */
  onlyNew?: boolean | null;
  titleFilter?: string | null;
  embedThumbnail?: boolean | null;
  embedMetadata?: boolean | null;
  squareCover?: boolean | null;
}

/** What a subscription's change holds; absent members stay as they are, a null or empty `titleFilter` clears it. */
export interface UpdateSubscriptionArgs {
  id: string;
  format?: string | null;
  quality?: string | null;
  audioQuality?: string | null;
  outputPath?: string | null;
  titleFilter?: string | null;
  embedThumbnail?: boolean | null;
  embedMetadata?: boolean | null;
  squareCover?: boolean | null;
  paused?: boolean | null;
}

/** The application commands and what each takes and answers. */
export interface CommandMap {
  start_download: { args: StartDownloadArgs; result: string };
  /** Many downloads in one call (at most 1000): the ids started or found present, and those refused with why. */
  start_downloads: {
    args: { downloads: StartDownloadArgs[] };
    result: { accepted: string[]; refused: { downloadId: string; error: string }[] };
  };
  cancel_download: { args: { downloadId: string }; result: null };
  get_downloads: { args: Record<string, never>; result: StoredDownload[] };
  resume_download: { args: { downloadId: string }; result: null };
  remove_download: { args: { downloadId: string; deleteFiles?: boolean | null }; result: null };
  get_video_info: { args: { url: string }; result: VideoRecord };
  get_quick_video_info: { args: { url: string }; result: VideoRecord };
  get_available_formats: { args: { url: string }; result: VideoFormat[] };
  search_youtube: { args: { query: string; limit?: number | null }; result: VideoRecord[] };
  get_playlist_info: { args: { url: string }; result: PlaylistInfo };
  add_subscription: { args: AddSubscriptionArgs; result: SubscriptionRecord };
  list_subscriptions: { args: Record<string, never>; result: SubscriptionRecord[] };
  update_subscription: { args: UpdateSubscriptionArgs; result: SubscriptionRecord };
  remove_subscription: { args: { id: string }; result: null };
  /** Checks now (that one, or every one not paused); answers once the listings are done. */
  check_subscriptions: { args: { id?: string | null }; result: { newCount: number } };
  load_settings: { args: Record<string, never>; result: SettingsRecord };
  save_settings: { args: { settings: unknown }; result: null };
  select_folder: { args: Record<string, never>; result: string };
  open_folder: { args: { path: string }; result: null };
  open_file: { args: { path: string }; result: null };
  list_folders: { args: { path?: string }; result: FolderListing };
  check_ytdlp: { args: Record<string, never>; result: boolean };
  install_ytdlp: { args: Record<string, never>; result: string };
  ensure_ytdlp: { args: Record<string, never>; result: ToolRecord };
  check_for_ytdlp_update: {
    args: Record<string, never>;
    result: { has_update: boolean; current: string; latest: string };
  };
  apply_ytdlp_update: { args: Record<string, never>; result: { new_version: string } };
  ensure_deno: { args: Record<string, never>; result: ToolRecord };
  ensure_ffmpeg: { args: Record<string, never>; result: ToolRecord };
  install_ffmpeg: { args: Record<string, never>; result: boolean };
}

/** A folder under the downloads folder and its subfolders (`list_folders`). */
export interface FolderListing {
  /** The downloads folder itself. */
  root: string;
  /** The listed folder relative to the root, "/"-separated, "" for the root. */
  path: string;
  absolute: string;
  folders: string[];
}

/** What the window shell itself offers, under names beginning with "shell.". */
export interface ShellMap {
  'shell.app_version': { args: Record<string, never>; result: string };
  'shell.set_theme': { args: { theme: 'dark' | 'light'; background: string }; result: null };
  'shell.update_check': { args: Record<string, never>; result: UpdateOffer | null };
  'shell.update_install': { args: Record<string, never>; result: null };
  'shell.restart': { args: Record<string, never>; result: null };
  'shell.notify': { args: { title: string; body: string; path?: string; revealLabel?: string }; result: null };
  /** Where the page runs: "window", "devhost" or "server" (an older back end does not know it). */
  'shell.face': { args: Record<string, never>; result: string };
}

export type CommandName = keyof CommandMap;
export type ShellFacility = keyof ShellMap;
type CallMap = CommandMap & ShellMap;
export type CallName = keyof CallMap;

export const COMMAND_NAMES: readonly CommandName[] = [
  'start_download',
  'start_downloads',
  'cancel_download',
  'get_downloads',
  'resume_download',
  'remove_download',
  'get_video_info',
  'get_quick_video_info',
  'get_available_formats',
  'search_youtube',
  'get_playlist_info',
  'add_subscription',
  'list_subscriptions',
  'update_subscription',
  'remove_subscription',
  'check_subscriptions',
  'load_settings',
  'save_settings',
  'select_folder',
  'open_folder',
  'open_file',
  'list_folders',
  'check_ytdlp',
  'install_ytdlp',
  'ensure_ytdlp',
  'check_for_ytdlp_update',
  'apply_ytdlp_update',
  'ensure_deno',
  'ensure_ffmpeg',
  'install_ffmpeg',
];

/** The back-end events, the shell's focus changes and the dev host's notifications. */
export interface EventMap {
  download_started: DownloadStartedPayload;
  download_progress: DownloadProgressPayload;
  download_complete: DownloadCompletePayload;
  download_skipped: DownloadSkippedPayload;
  download_error: DownloadErrorPayload;
  download_cancelled: DownloadCancelledPayload;
  search_fallback: SearchFallbackPayload;
  subscription_checked: SubscriptionCheckedPayload;
  'shell.focus': { focused: boolean };
  'shell.notification': { title: string; body: string; path?: string };
}
export type EventName = keyof EventMap;

export type Unlisten = () => void;

/** A way of carrying calls to the back end. Events come back through `dispatchEvent`. */
export interface Transport {
  readonly kind: 'webkit' | 'websocket' | 'none' | 'custom';
  call(cmd: string, args: object): Promise<unknown>;
  /** Ends the transport when another replaces it. */
  dispose?(): void;
}

type AnyHandler = (payload: unknown) => void;
const handlers = new Map<string, Set<AnyHandler>>();

function dispatchEvent(name: string, payload: unknown): void {
  const set = handlers.get(name);
  if (!set) return;
  for (const h of [...set]) {
    try {
      h(payload);
    } catch (err) {
      console.error(`listener for ${name} failed:`, err);
    }
  }
}

interface WebkitHandler {
  postMessage(msg: { cmd: string; args: object }): Promise<unknown>;
}

function webkitHandler(): WebkitHandler | undefined {
  const w = window as unknown as {
    webkit?: { messageHandlers?: { larkspur?: WebkitHandler } };
  };
  return w.webkit?.messageHandlers?.larkspur;
}

class WebkitTransport implements Transport {
  readonly kind = 'webkit' as const;
  constructor(private readonly handler: WebkitHandler) {}

  async call(cmd: string, args: object): Promise<unknown> {
    const reply = (await this.handler.postMessage({ cmd, args })) as
      | { ok?: unknown; error?: unknown }
      | string
      | null
      | undefined;
    const parsed = typeof reply === 'string' ? (JSON.parse(reply) as { ok?: unknown; error?: unknown }) : reply;
    if (parsed && typeof parsed === 'object' && 'error' in parsed) throw errorText(parsed.error);
    return parsed && typeof parsed === 'object' ? (parsed.ok ?? null) : null;
  }
}

/**
 * How the page's link to the back end stands. The window's link is always "open". "signed-out":
 * the server refuses this browser (its access token was replaced), and the page stops trying
 * until it is woken again (shown again, back online).
 */
export type ConnectionState = 'connecting' | 'open' | 'reconnecting' | 'signed-out';

/** Waits between attempts to open the socket again: quick at first, then every few seconds. */
export const RECONNECT_DELAYS_MS: readonly number[] = [250, 500, 1000, 2000, 4000];
/** How long a call made while the socket is down waits for it before it fails. */
export const CALL_WAIT_MS = 20000;
/** How long a socket that seems open may take to answer a check after the page wakes up. */
export const PROBE_TIMEOUT_MS = 5000;

/** Failed attempts in a row after which the page asks the server whether it still lets it in. */
export const ATTEMPTS_BEFORE_ACCESS_CHECK = 3;
/** How long the page waits when the server has locked its address out after too many wrong tokens. */
export const LOCKED_OUT_WAIT_MS = 60000;

export const SIGNED_OUT_TEXT = 'This browser is no longer signed in to Larkspur: open the address with the access token again';
export const CONNECTION_LOST_TEXT = 'The connection to Larkspur was lost before it answered; try again';
export const NOT_CONNECTED_TEXT = 'Not connected to Larkspur: still reconnecting; try again in a moment';

type StateListener = (state: ConnectionState) => void;
const stateListeners = new Set<StateListener>();
const reconnectListeners = new Set<() => void>();

function tellState(state: ConnectionState): void {
  for (const l of [...stateListeners]) {
    try {
      l(state);
    } catch (err) {
      console.error('connection listener failed:', err);
    }
  }
}

function tellReconnected(): void {
  for (const l of [...reconnectListeners]) {
    try {
      l();
    } catch (err) {
      console.error('reconnection listener failed:', err);
    }
  }
}

interface Pending {
  resolve: (v: unknown) => void;
  reject: (e: unknown) => void;
}

interface Waiting extends Pending {
  frame: (id: number) => string;
  timer: ReturnType<typeof setTimeout>;
}

// WebSocket.OPEN, without needing the constructor at hand.
const SOCKET_OPEN = 1;

/**
 * The socket address of the page at `href`, or null when the page is not served over HTTP(S):
 * `/bridge?token=…` when the address carries a token (the dev host), else `/bridge` (a server,
 * whose sign-in cookie goes with the socket).
 */
export function bridgeAddress(href: string): string | null {
  let here: URL;
  try {
    here = new URL(href);
  } catch {
    return null;
  }
  if (here.protocol !== 'http:' && here.protocol !== 'https:') return null;
  const scheme = here.protocol === 'https:' ? 'wss:' : 'ws:';
  const token = here.searchParams.get('token');
  if (token) return `${scheme}//${here.host}/bridge?token=${encodeURIComponent(token)}`;
  return `${scheme}//${here.host}/bridge`;
}

class WebSocketTransport implements Transport {
  readonly kind = 'websocket' as const;
  private ws: WebSocket | null = null;
  private state: ConnectionState = 'connecting';
  private everOpened = false;
  private failures = 0;
  private retryTimer: ReturnType<typeof setTimeout> | null = null;
  private nextId = 1;
  private readonly pending = new Map<number, Pending>();
  private readonly waiting: Waiting[] = [];

  constructor(private readonly url: string) {
    // Open at once so that events emitted before the first call still arrive.
    this.open();
    // Back from sleep or back online: try at once rather than at the next back-off step, and
    // check that a socket that still looks open really is.
    window.addEventListener('online', this.wake);
    document.addEventListener('visibilitychange', this.onVisibility);
  }

  private readonly onVisibility = (): void => {
    if (document.visibilityState === 'visible') this.wake();
  };

  private disposed = false;

  dispose(): void {
    this.disposed = true;
    window.removeEventListener('online', this.wake);
    document.removeEventListener('visibilitychange', this.onVisibility);
    if (this.retryTimer !== null) clearTimeout(this.retryTimer);
    this.retryTimer = null;
    const ws = this.ws;
    this.ws = null;
    if (ws) {
      ws.onopen = ws.onmessage = ws.onclose = null;
      try {
        ws.close();
      } catch {
        // already closed
      }
    }
    for (const p of this.pending.values()) p.reject(CONNECTION_LOST_TEXT);
    this.pending.clear();
    for (const w of this.waiting.splice(0)) {
      clearTimeout(w.timer);
      w.reject(NOT_CONNECTED_TEXT);
    }
  }

  connection(): ConnectionState {
    return this.state;
  }

  private setState(next: ConnectionState): void {
    if (this.state === next) return;
    this.state = next;
    tellState(next);
  }

  private open(): void {
    this.retryTimer = null;
    if (this.disposed) return;
    let ws: WebSocket;
    try {
      ws = new WebSocket(this.url);
    } catch {
      this.lost();
      return;
    }
    this.ws = ws;
    ws.onopen = () => {
      if (this.ws !== ws) return;
      const again = this.everOpened;
      this.everOpened = true;
      this.failures = 0;
      this.setState('open');
      for (const w of this.waiting.splice(0)) {
        clearTimeout(w.timer);
        this.send(ws, w);
      }
      if (again) tellReconnected();
    };
    ws.onmessage = (ev) => {
      if (this.ws === ws) this.onFrame(ev.data);
    };
    // An error is always followed by a close.
    ws.onclose = () => {
      if (this.ws !== ws) return;
      this.lost();
    };
  }

  /** The socket is gone: fail what it carried, and try again after a pause. */
  private lost(): void {
    const dropped = this.ws;
    this.ws = null;
    if (dropped) {
      dropped.onopen = dropped.onmessage = dropped.onclose = null;
      try {
        dropped.close();
      } catch {
        // already closed
      }
    }
    const inFlight = [...this.pending.values()];
    this.pending.clear();
    for (const p of inFlight) p.reject(CONNECTION_LOST_TEXT);
    const delay = RECONNECT_DELAYS_MS[Math.min(this.failures, RECONNECT_DELAYS_MS.length - 1)];
    this.failures++;
    this.setState('reconnecting');
    // A server that is up but refuses the socket counts each attempt as a wrong token: after a
    // few failures in a row the page asks once how the server answers it, before going on.
    if (this.failures >= ATTEMPTS_BEFORE_ACCESS_CHECK && this.failures % ATTEMPTS_BEFORE_ACCESS_CHECK === 0) {
      void this.checkAccess(delay);
      return;
    }
    this.retryLater(delay);
  }

  private retryLater(delay: number): void {
    if (this.retryTimer === null && !this.disposed) this.retryTimer = setTimeout(() => this.open(), delay);
  }

  private async checkAccess(delay: number): Promise<void> {
    let status: number | null = null;
    try {
      status = (await fetch(window.location.href, { method: 'HEAD', cache: 'no-store', credentials: 'same-origin' })).status;
    } catch {
      // Not reachable: the server is away, the usual back-off goes on.
    }
    if (this.disposed || this.ws !== null || this.state !== 'reconnecting') return;
    if (status === 401 || status === 403) {
      this.signOut();
      return;
    }
    this.retryLater(status === 429 ? LOCKED_OUT_WAIT_MS : delay);
  }

  /** The server no longer lets this browser in: no more attempts until the page wakes up again. */
  private signOut(): void {
    this.setState('signed-out');
    for (const w of this.waiting.splice(0)) {
      clearTimeout(w.timer);
      w.reject(SIGNED_OUT_TEXT);
    }
  }

  private readonly wake = (): void => {
    if (this.disposed) return;
    if (this.ws === null) {
      if (this.retryTimer !== null) clearTimeout(this.retryTimer);
      this.failures = 0;
      this.open();
      return;
    }
    if (this.state !== 'open') return;
    // A socket can look open long after its network went away; a call that gets no answer in
    // time shows it, and the socket is given up for a new one.
    const ws = this.ws;
    const timer = setTimeout(() => {
      if (this.ws === ws) this.lost();
    }, PROBE_TIMEOUT_MS);
    this.call('shell.app_version', {}).then(
      () => clearTimeout(timer),
      () => clearTimeout(timer),
    );
  };

  private onFrame(data: unknown): void {
    if (typeof data !== 'string') return;
    let msg: { id?: number | null; ok?: unknown; error?: unknown; event?: string; payload?: unknown };
    try {
      msg = JSON.parse(data);
    } catch {
      return;
    }
    if (typeof msg.event === 'string') {
      dispatchEvent(msg.event, msg.payload);
      return;
    }
    if (typeof msg.id !== 'number') return;
    const p = this.pending.get(msg.id);
    if (!p) return;
    this.pending.delete(msg.id);
    if ('error' in msg) p.reject(errorText(msg.error));
    else p.resolve(msg.ok ?? null);
  }

  private send(ws: WebSocket, call: Pending & { frame: (id: number) => string }): void {
    const id = this.nextId++;
    this.pending.set(id, { resolve: call.resolve, reject: call.reject });
    try {
      ws.send(call.frame(id));
    } catch (err) {
      this.pending.delete(id);
      call.reject(errorText(err));
    }
  }

  call(cmd: string, args: object): Promise<unknown> {
    return new Promise((resolve, reject) => {
      const frame = (id: number) => JSON.stringify({ id, cmd, args });
      const ws = this.ws;
      if (ws && this.state === 'open' && ws.readyState === SOCKET_OPEN) {
        this.send(ws, { resolve, reject, frame });
        return;
      }
      if (this.state === 'signed-out') {
        reject(SIGNED_OUT_TEXT);
        return;
      }
      // Held until the socket is open again, for a limited time.
      const waiting: Waiting = {
        resolve,
        reject,
        frame,
        timer: setTimeout(() => {
          const at = this.waiting.indexOf(waiting);
          if (at >= 0) this.waiting.splice(at, 1);
          reject(NOT_CONNECTED_TEXT);
        }, CALL_WAIT_MS),
      };
      this.waiting.push(waiting);
    });
  }
}

class NoTransport implements Transport {
  readonly kind = 'none' as const;
  call(cmd: string): Promise<unknown> {
    return Promise.reject(`No back end is connected (${cmd})`);
  }
}

function pickTransport(): Transport {
  if (typeof window === 'undefined') return new NoTransport();
  const handler = webkitHandler();
  if (handler) return new WebkitTransport(handler);
  const address = typeof WebSocket === 'function' ? bridgeAddress(window.location.href) : null;
  return address ? new WebSocketTransport(address) : new NoTransport();
}

// The window shell calls this function to deliver events; it must exist from the start.
if (typeof window !== 'undefined') {
  (window as unknown as { __larkspurEvent: (name: string, payload: unknown) => void }).__larkspurEvent = (
    name: string,
    payload: unknown,
  ) => dispatchEvent(name, payload);
}

let transport: Transport = pickTransport();

/** How the link to the back end stands now; only a browser's socket is ever anything but "open". */
export function connectionState(): ConnectionState {
  return transport instanceof WebSocketTransport ? transport.connection() : 'open';
}

/** Hears every change of the connection state. */
export function onConnectionChange(listener: (state: ConnectionState) => void): Unlisten {
  stateListeners.add(listener);
  return () => {
    stateListeners.delete(listener);
  };
}

/** Hears each time the socket is open again after it was lost (events may have been missed meanwhile). */
export function onReconnected(listener: () => void): Unlisten {
  reconnectListeners.add(listener);
  return () => {
    reconnectListeners.delete(listener);
  };
}

/** Which transport is in use ("webkit", "websocket", "none", or "custom"). */
export function transportKind(): Transport['kind'] {
  return transport.kind;
}

/** Replaces the transport; used by unit tests and benchmarks that drive the page without a back end. */
export function replaceTransport(t: Transport): void {
  if (t !== transport) transport.dispose?.();
  transport = t;
}

/** Delivers an event as if the back end had sent it (tests and the window shell use this path). */
export function emitLocal<E extends EventName>(name: E, payload: EventMap[E]): void {
  dispatchEvent(name, payload);
}

/**
 * Calls a command or shell facility. Resolves with its result; rejects with the back end's
 * error text (always a string).
 */
export async function invoke<C extends CallName>(cmd: C, args?: CallMap[C]['args']): Promise<CallMap[C]['result']> {
  try {
    return (await transport.call(cmd, args ?? {})) as CallMap[C]['result'];
  } catch (err) {
    throw errorText(err);
  }
}

/**
 * Subscribes to an event. The subscription is confirmed asynchronously; the returned promise
 * resolves with the function that ends it.
 */
export async function listen<E extends EventName>(name: E, handler: (payload: EventMap[E]) => void): Promise<Unlisten> {
  await Promise.resolve();
  // A wrapper per subscription, so that subscribing the same function twice gives two
  // independent subscriptions and ending one leaves the other.
  const h: AnyHandler = (payload) => (handler as AnyHandler)(payload);
  let set = handlers.get(name);
  if (!set) {
    set = new Set();
    handlers.set(name, set);
  }
  set.add(h);
  return () => {
    handlers.get(name)?.delete(h);
  };
}

/** Number of live subscriptions for an event (diagnostics and tests). */
export function listenerCount(name: EventName): number {
  return handlers.get(name)?.size ?? 0;
}
