// Reading a store where a change may draw a lot (a list of thousands): the view follows the store
// in a transition, a render React can pause for input and frames, instead of the synchronous
// render a store hook forces on every change. The view may show the state of a moment ago while
// the store changes quickly; it catches up as soon as the changes stop.
import { startTransition, useEffect, useRef, useState } from 'react';
import type { StoreApi } from 'zustand';

/**
 * The selected part of the store's state, updated in a transition. `selector` reads the state
 * alone (a new selector takes effect at the next change). `equal` decides when two selections are
 * the same (then nothing is drawn again); by default, identity.
 */
export function useStoreLater<S, T>(
  store: Pick<StoreApi<S>, 'getState' | 'subscribe'>,
  selector: (s: S) => T,
  equal: (a: T, b: T) => boolean = Object.is,
): T {
  const [value, setValue] = useState(() => selector(store.getState()));
  // The latest selection asked for, and how to compare: the subscription reads them when it fires.
  const last = useRef(value);
  const how = useRef({ selector, equal });
  useEffect(() => {
    how.current = { selector, equal };
  });
  useEffect(() => {
    const follow = () => {
      const next = how.current.selector(store.getState());
      if (how.current.equal(last.current, next)) return;
      last.current = next;
      startTransition(() => setValue(next));
    };
    // a change between the first render and this subscription counts too
    follow();
    return store.subscribe(follow);
  }, [store]);
  return value;
}
