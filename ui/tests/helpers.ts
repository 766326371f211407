import { bindMessageSink, type MessageArgs } from '../src/shell/notify';

/** Records every transient message the page shows. */
export function recordMessages(): MessageArgs[] {
  const shown: MessageArgs[] = [];
  bindMessageSink({ open: (m) => shown.push({ ...m }), destroy: () => undefined });
  return shown;
}

/** A promise with its settle functions, to control when a fake back end answers. */
export function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

export const flush = () => new Promise((r) => setTimeout(r, 0));
