// Desktop notifications when downloads end while the window is not in front: one per ending, or
// one summary for endings that arrive close together. The window shell shows them
// (`shell.notify`); a focused user sees the rows instead.
import { invoke, listen, type EventMap, type Unlisten } from '../shell/bridge';
import { errorText } from '../shell/errorText';
import { isServerFace } from '../shell/face';
import { t } from '../i18n/locale';

export type EndingKind = 'complete' | 'failed';

export interface Ending {
  kind: EndingKind;
  /** The video's title. */
  title: string;
  /** The failure's text (failed only). */
  error?: string;
  /** The finished file (complete only). */
  path?: string;
  /** The notification button's words (it shows the file in its folder). */
  revealLabel?: string;
}

/** What `shell.notify` takes. */
export interface NotifyRequest {
  title: string;
  body: string;
  path?: string;
  /** The notification button's words (it shows the file in its folder). */
  revealLabel?: string;
}

/** Endings closer together than this make one summary. */
export const QUIET_MS = 1000;
/** A steady stream of endings is still told at least this often. */
export const MAX_WAIT_MS = 3000;
/** Titles a summary names before "and N more". */
const SUMMARY_TITLES = 3;

const isRecord = (v: unknown): v is Record<string, unknown> => !!v && typeof v === 'object' && !Array.isArray(v);

/**
 * Whether the stored settings let an ending of this kind be told: `notifications.enabled`, then
 * `onComplete` or `onError`; a missing record or switch counts as on.
 */
export function allowedBy(settings: unknown, kind: EndingKind): boolean {
  const n = isRecord(settings) && isRecord(settings.notifications) ? settings.notifications : {};
  if (n.enabled === false) return false;
  return (kind === 'complete' ? n.onComplete : n.onError) !== false;
}

function firstLine(text: string): string {
  return text.split(/\r?\n/).find((l) => l.trim() !== '')?.trim() ?? '';
}

function titleList(endings: Ending[]): string {
  const names = endings.map((e) => e.title);
  const shown = names.slice(-SUMMARY_TITLES).reverse();
  const more = names.length - shown.length;
  return shown.join('\n') + (more > 0 ? '\n' + t('ending.more', { count: more }) : '');
}

/** The notifications for one batch of endings, oldest first: one for each kind that ended. */
export function notificationsFor(endings: Ending[]): NotifyRequest[] {
  const out: NotifyRequest[] = [];
  const done = endings.filter((e) => e.kind === 'complete');
  const failed = endings.filter((e) => e.kind === 'failed');
  const lastPath = [...done].reverse().find((e) => e.path)?.path;
  if (done.length === 1) {
    out.push({ title: t('ending.complete'), body: done[0].title, ...(lastPath ? { path: lastPath, revealLabel: t('row.showInFolder') } : {}) });
  } else if (done.length > 1) {
    out.push({ title: t('ending.completeMany', { count: done.length }), body: titleList(done), ...(lastPath ? { path: lastPath, revealLabel: t('row.showInFolder') } : {}) });
  }
  if (failed.length === 1) {
    out.push({ title: t('failure.generic'), body: firstLine(failed[0].error ?? '') || failed[0].title });
  } else if (failed.length > 1) {
    out.push({ title: t('ending.failedMany', { count: failed.length }), body: titleList(failed) });
  }
  return out;
}

export interface NotifierDeps {
  send: (req: NotifyRequest) => Promise<unknown>;
  settings: () => unknown;
  focused: () => boolean;
  setTimer?: (cb: () => void, ms: number) => unknown;
  clearTimer?: (handle: unknown) => void;
  now?: () => number;
}

/** Collects endings and tells them once the stream pauses. */
export class EndingNotifier {
  private batch: Ending[] = [];
  private timer: unknown = null;
  private firstAt = 0;
  private readonly setTimer: (cb: () => void, ms: number) => unknown;
  private readonly clearTimer: (handle: unknown) => void;
  private readonly now: () => number;

  constructor(private readonly deps: NotifierDeps) {
    this.setTimer = deps.setTimer ?? ((cb, ms) => setTimeout(cb, ms));
    this.clearTimer = deps.clearTimer ?? ((h) => clearTimeout(h as ReturnType<typeof setTimeout>));
    this.now = deps.now ?? (() => Date.now());
  }

  /** An ending the user may need to hear of: kept when the switches allow it and the window is not in front. */
  add(ending: Ending): void {
    if (!allowedBy(this.deps.settings(), ending.kind) || this.deps.focused()) return;
    if (this.batch.length === 0) this.firstAt = this.now();
    this.batch.push(ending);
    if (this.timer !== null) this.clearTimer(this.timer);
    const wait = Math.max(0, Math.min(QUIET_MS, this.firstAt + MAX_WAIT_MS - this.now()));
    this.timer = this.setTimer(() => this.flush(), wait);
  }

  /** Tells what was collected, unless the window came to the front meanwhile. */
  flush(): void {
    if (this.timer !== null) this.clearTimer(this.timer);
    this.timer = null;
    const batch = this.batch;
    this.batch = [];
    if (batch.length === 0 || this.deps.focused()) return;
    for (const req of notificationsFor(batch)) {
      // A desktop without notifications is no error the user needs to see.
      this.deps.send(req).catch((err) => console.warn('shell.notify failed:', errorText(err)));
    }
  }

  dispose(): void {
    if (this.timer !== null) this.clearTimer(this.timer);
    this.timer = null;
    this.batch = [];
  }
}

/**
 * Whether the window is in front: the document has the focus and the window shell (where there
 * is one) has not said otherwise.
 */
export class WindowFocus {
  private shellFocused: boolean | null = null;
  private unlisten: Unlisten | null = null;
  private stopped = false;

  start(): this {
    void listen('shell.focus', (p) => {
      this.shellFocused = !!p?.focused;
    }).then((un) => {
      if (this.stopped) un();
      else this.unlisten = un;
    });
    return this;
  }

  focused = (): boolean => {
    if (this.shellFocused === false) return false;
    return typeof document !== 'undefined' && document.hasFocus();
  };

  stop(): void {
    this.stopped = true;
    this.unlisten?.();
  }
}

/** The window shell's notification facility. */
export function sendShellNotification(req: NotifyRequest): Promise<unknown> {
  return invoke('shell.notify', req);
}

/**
 * The dev host hands notifications back to the page as an event: shown as the browser's own
 * notification when the browser allows it, and otherwise not at all.
 */
export function showBrowserNotification(p: EventMap['shell.notification']): void {
  if (typeof Notification === 'undefined' || Notification.permission !== 'granted') return;
  if (!isRecord(p) || typeof p.title !== 'string') return;
  try {
    new Notification(p.title, { body: typeof p.body === 'string' ? p.body : '' });
  } catch (err) {
    console.warn('Notification failed:', errorText(err));
  }
}

/**
 * Where the page's own notifications go. A server's page shows them itself: the server hands a
 * notification back to every page it serves, so one sent through it would be shown once by
 * every open page, for every page that sent it. The window and the dev host go through the shell.
 */
export function sendNotification(req: NotifyRequest): Promise<unknown> {
  if (!isServerFace()) return sendShellNotification(req);
  showBrowserNotification(req);
  return Promise.resolve(null);
}

/** A notification handed back by the back end; a server's pages show only their own. */
export function showHandedBackNotification(p: EventMap['shell.notification']): void {
  if (!isServerFace()) showBrowserNotification(p);
}
