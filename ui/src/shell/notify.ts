// Transient messages near the top of the window. Screens call these functions; the toolkit's
// message instance is bound by the root component (tests bind a recorder instead).

export type MessageType = 'loading' | 'success' | 'info' | 'warning' | 'error';

export interface MessageArgs {
  type: MessageType;
  content: string;
  /** A later message with the same key replaces this one in place. */
  key?: string;
  /** Seconds; 0 keeps the message until replaced or dismissed. Default 3, and 0 for errors. */
  duration?: number;
  /** A button in the message (Stop, say). */
  action?: MessageAction;
}

export interface MessageAction {
  label: string;
  onClick: () => void;
}

export interface MessageOptions {
  key?: string;
  duration?: number;
  action?: MessageAction;
}

export interface MessageSink {
  open(args: Required<Pick<MessageArgs, 'type' | 'content' | 'duration'>> & { key?: string; action?: MessageAction }): void;
  destroy(key?: string): void;
}

type OpenArgs = Parameters<MessageSink['open']>[0];

let sink: MessageSink | null = null;
/** Messages kept while the toolkit's message module is still loading (see `holdMessages`). */
let held: OpenArgs[] | null = null;
const HELD_MAX = 20;

/** Binds where messages go; messages held meanwhile are shown now, in order. */
export function bindMessageSink(s: MessageSink | null): void {
  sink = s;
  if (s && held) {
    const waiting = held;
    held = null;
    for (const m of waiting) s.open(m);
  }
}

/**
 * Keeps messages until a sink is bound, instead of only logging them: the root component
 * calls this before it loads the module that shows them.
 */
export function holdMessages(): void {
  if (!sink) held ??= [];
}

// Errors stay until the user dismisses them or a message with the same key replaces them: a
// failure read too late is no use.
function open(type: MessageType, content: string, opts: MessageOptions = {}): void {
  const args: OpenArgs = {
    type,
    content,
    duration: opts.duration ?? (type === 'error' ? 0 : 3),
    ...(opts.key !== undefined ? { key: opts.key } : {}),
    ...(opts.action ? { action: opts.action } : {}),
  };
  if (sink) sink.open(args);
  else if (held) {
    // A keyed message replaces the one it would replace on screen.
    const same = args.key === undefined ? -1 : held.findIndex((m) => m.key === args.key);
    if (same >= 0) held.splice(same, 1);
    held.push(args);
    if (held.length > HELD_MAX) held.shift();
  } else console.info(`[${type}] ${content}`);
}

function destroy(key?: string): void {
  if (sink) sink.destroy(key);
  else if (held) held = key === undefined ? [] : held.filter((m) => m.key !== key);
}

export const notify = {
  loading: (content: string, opts?: MessageOptions) => open('loading', content, opts),
  success: (content: string, opts?: MessageOptions) => open('success', content, opts),
  info: (content: string, opts?: MessageOptions) => open('info', content, opts),
  warning: (content: string, opts?: MessageOptions) => open('warning', content, opts),
  error: (content: string, opts?: MessageOptions) => open('error', content, opts),
  destroy,
};
