// Parts of the page whose code is fetched on first use. React shows a suspended part no sooner
// than 300 ms after the fallback it stands in for (it spaces out what Suspense reveals), so a part
// whose module is already here, fetched while the page was idle, is drawn at once instead of
// through Suspense.
import { createElement, lazy, useState, type ComponentType } from 'react';

export interface LazyPart<P extends object> {
  /** The part: drawn at once when its module is here, else through the Suspense boundary above it. */
  Part: ComponentType<P>;
  /** Fetches the module, once; a prefetch and the first use share the fetch. */
  load: () => Promise<unknown>;
}

export function lazyPart<P extends object>(load: () => Promise<{ default: ComponentType<P> }>): LazyPart<P> {
  let loaded: ComponentType<P> | null = null;
  let fetching: Promise<{ default: ComponentType<P> }> | null = null;
  const loadOnce = () => {
    fetching ??= load().then(
      (m) => {
        loaded = m.default;
        return m;
      },
      (err: unknown) => {
        fetching = null;
        throw err;
      },
    );
    return fetching;
  };
  const Suspending = lazy(loadOnce);
  function Part(props: P) {
    // chosen once per element, so that the part never changes type (and loses its state) while shown
    const [Direct] = useState(() => loaded);
    return Direct ? createElement(Direct, props) : createElement(Suspending, props);
  }
  return { Part, load: loadOnce };
}
