// Transient messages near the top of the window. Screens call these functions; the toolkit's
// message instance is bound by the root component (tests bind a recorder instead).

export type MessageType = 'loading' | 'success' | 'info' | 'warning' | 'error';

export interface MessageArgs {
  type: MessageType;
  content: string;
  /** A later message with the same key replaces this one in place. */
  key?: string;
  /** Seconds; 0 keeps the message until replaced or dismissed. Default 3. */
  duration?: number;
}

export interface MessageSink {
  open(args: Required<Pick<MessageArgs, 'type' | 'content' | 'duration'>> & { key?: string }): void;
  destroy(key?: string): void;
}

let sink: MessageSink | null = null;

export function bindMessageSink(s: MessageSink | null): void {
  sink = s;
}

function open(type: MessageType, content: string, opts: { key?: string; duration?: number } = {}): void {
  const args = { type, content, duration: opts.duration ?? 3, ...(opts.key !== undefined ? { key: opts.key } : {}) };
  if (sink) sink.open(args);
  else console.info(`[${type}] ${content}`);
}

export const notify = {
  loading: (content: string, opts?: { key?: string; duration?: number }) => open('loading', content, opts),
  success: (content: string, opts?: { key?: string; duration?: number }) => open('success', content, opts),
  info: (content: string, opts?: { key?: string; duration?: number }) => open('info', content, opts),
  warning: (content: string, opts?: { key?: string; duration?: number }) => open('warning', content, opts),
  error: (content: string, opts?: { key?: string; duration?: number }) => open('error', content, opts),
  destroy: (key?: string) => sink?.destroy(key),
};
