// How a controller reaches state it does not own: through an accessor given to it when it is
// made, never by reaching into a global store. The page's wiring makes them from its stores;
// a test makes them from its own.
import type { StoreApi } from 'zustand';

export interface StateAccess<S> {
  /** The state as it is now. */
  read(): S;
  /** Applies a change: a plain function from the state to the fields that change (or the same state). */
  change(how: (s: S) => Partial<S>): void;
}

export interface WatchedState<S> extends StateAccess<S> {
  /** Calls `listener` after every change; returns the function that stops it. */
  subscribe(listener: (s: S) => void): () => void;
}

/** A store's state, as a controller is given it. */
export function accessTo<S>(store: StoreApi<S>): WatchedState<S> {
  return {
    read: () => store.getState(),
    change: (how) => store.setState((s) => how(s)),
    subscribe: (listener) => store.subscribe((s) => listener(s)),
  };
}
