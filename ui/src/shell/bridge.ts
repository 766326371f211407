// The one module that talks to the back end. Everything else calls `invoke` and `listen`.
//
// Two transports exist and one is picked when this module loads:
//  - inside the application window (WebKitGTK) the page posts to the `larkspur` script
//    message handler and receives events through `window.__larkspurEvent(name, payload)`;
//  - in the dev host the page opens `ws://HOST/bridge?token=TOKEN` (the token comes from the
//    page's own address) and exchanges JSON text frames.

import type {
  DownloadCancelledPayload,
  DownloadCompletePayload,
  DownloadErrorPayload,
  DownloadProgressPayload,
  DownloadSkippedPayload,
  PlaylistInfo,
  SearchFallbackPayload,
  SettingsRecord,
  ToolRecord,
  UpdateOffer,
  VideoFormat,
  StoredDownload,
  VideoRecord,
} from './types';
import { errorText } from './errorText';

/** The application commands and what each takes and answers. */
export interface CommandMap {
  start_download: {
    args: {
      downloadId: string;
      url: string;
      format: string;
      quality: string;
      outputPath: string;
      title?: string | null;
      embedThumbnail?: boolean | null;
      audioQuality?: string | null;
      embedMetadata?: boolean | null;
    };
    result: string;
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
  load_settings: { args: Record<string, never>; result: SettingsRecord };
  save_settings: { args: { settings: unknown }; result: null };
  select_folder: { args: Record<string, never>; result: string };
  open_folder: { args: { path: string }; result: null };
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

/** What the window shell itself offers, under names beginning with "shell.". */
export interface ShellMap {
  'shell.app_version': { args: Record<string, never>; result: string };
  'shell.set_theme': { args: { theme: 'dark' | 'light'; background: string }; result: null };
  'shell.update_check': { args: Record<string, never>; result: UpdateOffer | null };
  'shell.update_install': { args: Record<string, never>; result: null };
  'shell.restart': { args: Record<string, never>; result: null };
  'shell.notify': { args: { title: string; body: string; path?: string }; result: null };
}

export type CommandName = keyof CommandMap;
export type ShellFacility = keyof ShellMap;
type CallMap = CommandMap & ShellMap;
export type CallName = keyof CallMap;

export const COMMAND_NAMES: readonly CommandName[] = [
  'start_download',
  'cancel_download',
  'get_downloads',
  'resume_download',
  'remove_download',
  'get_video_info',
  'get_quick_video_info',
  'get_available_formats',
  'search_youtube',
  'get_playlist_info',
  'load_settings',
  'save_settings',
  'select_folder',
  'open_folder',
  'check_ytdlp',
  'install_ytdlp',
  'ensure_ytdlp',
  'check_for_ytdlp_update',
  'apply_ytdlp_update',
  'ensure_deno',
  'ensure_ffmpeg',
  'install_ffmpeg',
];

/** The six back-end events, the shell's focus changes and the dev host's notifications. */
export interface EventMap {
  download_progress: DownloadProgressPayload;
  download_complete: DownloadCompletePayload;
  download_skipped: DownloadSkippedPayload;
  download_error: DownloadErrorPayload;
  download_cancelled: DownloadCancelledPayload;
  search_fallback: SearchFallbackPayload;
  'shell.focus': { focused: boolean };
  'shell.notification': { title: string; body: string; path?: string };
}
export type EventName = keyof EventMap;

export type Unlisten = () => void;

/** A way of carrying calls to the back end. Events come back through `dispatchEvent`. */
export interface Transport {
  readonly kind: 'webkit' | 'websocket' | 'none' | 'custom';
  call(cmd: string, args: object): Promise<unknown>;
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

interface Pending {
  resolve: (v: unknown) => void;
  reject: (e: unknown) => void;
}

class WebSocketTransport implements Transport {
  readonly kind = 'websocket' as const;
  private opened: Promise<WebSocket> | null = null;
  private nextId = 1;
  private readonly pending = new Map<number, Pending>();

  constructor(private readonly url: string) {
    // Open at once so that events emitted before the first call still arrive.
    this.connect().catch(() => undefined);
  }

  private connect(): Promise<WebSocket> {
    if (this.opened) return this.opened;
    this.opened = new Promise<WebSocket>((resolve, reject) => {
      const ws = new WebSocket(this.url);
      ws.onopen = () => resolve(ws);
      ws.onmessage = (ev) => this.onFrame(ev.data);
      ws.onerror = () => reject('Bridge connection failed');
      ws.onclose = () => {
        this.opened = null;
        const waiting = [...this.pending.values()];
        this.pending.clear();
        for (const p of waiting) p.reject('Bridge connection closed');
      };
    });
    return this.opened;
  }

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

  async call(cmd: string, args: object): Promise<unknown> {
    const ws = await this.connect();
    const id = this.nextId++;
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject });
      try {
        ws.send(JSON.stringify({ id, cmd, args }));
      } catch (err) {
        this.pending.delete(id);
        reject(errorText(err));
      }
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
  try {
    const here = new URL(window.location.href);
    const token = here.searchParams.get('token');
    if (token && (here.protocol === 'http:' || here.protocol === 'https:')) {
      const scheme = here.protocol === 'https:' ? 'wss:' : 'ws:';
      return new WebSocketTransport(`${scheme}//${here.host}/bridge?token=${encodeURIComponent(token)}`);
    }
  } catch {
    // fall through
  }
  return new NoTransport();
}

// The window shell calls this function to deliver events; it must exist from the start.
if (typeof window !== 'undefined') {
  (window as unknown as { __larkspurEvent: (name: string, payload: unknown) => void }).__larkspurEvent = (
    name: string,
    payload: unknown,
  ) => dispatchEvent(name, payload);
}

let transport: Transport = pickTransport();

/** Which transport is in use ("webkit", "websocket", "none", or "custom"). */
export function transportKind(): Transport['kind'] {
  return transport.kind;
}

/** Replaces the transport; used by unit tests and benchmarks that drive the page without a back end. */
export function replaceTransport(t: Transport): void {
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
