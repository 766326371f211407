// The store behind each screen controller (downloads, search, tool set-up): a zustand store
// that the controller writes with `update` and that components read with `useControllerState`.
import { useSyncExternalStore } from 'react';
import { createStore, type StoreApi } from 'zustand/vanilla';

export abstract class ControllerStore<S extends object> {
  protected readonly store: StoreApi<S>;

  constructor(initial: S) {
    this.store = createStore<S>()(() => initial);
  }

  /** The controller's own state as it is now. */
  snapshot = (): S => this.store.getState();

  subscribe = (listener: () => void): (() => void) => this.store.subscribe(listener);

  /** Replaces the given fields and tells every subscriber. */
  protected update(patch: Partial<S>): void {
    this.store.setState(patch);
  }
}

/** The controller's current state; the component renders again whenever it changes. */
export function useControllerState<S extends object>(controller: ControllerStore<S>): S {
  return useSyncExternalStore(controller.subscribe, controller.snapshot);
}
