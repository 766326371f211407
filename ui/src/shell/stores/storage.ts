// Local storage access that survives a web view without storage, and the one-time move of the
// keys an earlier release used.

export function localStore(): Storage | null {
  try {
    const s = globalThis.localStorage;
    if (!s) return null;
    const probe = '__larkspur_probe__';
    s.setItem(probe, '1');
    s.removeItem(probe);
    return s;
  } catch {
    return null;
  }
}

const LEGACY_KEYS: ReadonlyArray<[legacy: string, current: string]> = [
  ['reelkeeper-app-history', 'larkspur-history'],
  ['reelkeeper-app-settings', 'larkspur-settings'],
];

/** Copies each legacy record to its current key when that key is absent, then drops the legacy key. */
export function moveLegacyKeys(storage: Storage | null = localStore()): void {
  if (!storage) return;
  for (const [legacy, current] of LEGACY_KEYS) {
    try {
      if (storage.getItem(current) !== null) continue;
      const old = storage.getItem(legacy);
      if (old === null) continue;
      storage.setItem(current, old);
      storage.removeItem(legacy);
    } catch {
      // storage became unavailable: nothing is moved
    }
  }
}

let moved = false;
/** Runs the legacy move once per page, before the first store is created. */
export function moveLegacyKeysOnce(): void {
  if (moved) return;
  moved = true;
  moveLegacyKeys();
}

/** Storage for zustand's persist middleware: local storage, or nothing (in-memory stores). */
export function persistStorage(): Storage {
  const s = localStore();
  if (!s) throw new Error('local storage unavailable');
  return s;
}
