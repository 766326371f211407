// Hooks and signals shared by the layout and the settings page (kept apart from both, so that
// neither imports the other).
import { useEffect, useState } from 'react';
import { create } from 'zustand';
import { checkForAppUpdate } from '../update/appUpdate';
import { invoke } from './bridge';

/** Dispatched on the window to close the settings drawer (after a successful save). */
export const CLOSE_SETTINGS_EVENT = 'close-settings-drawer';

export function requestCloseSettings(): void {
  window.dispatchEvent(new Event(CLOSE_SETTINGS_EVENT));
}

/** Dispatched on the window to open the settings drawer (from the set-up dialog, say). */
export const OPEN_SETTINGS_EVENT = 'open-settings-drawer';

/** Whether the settings page should show its Advanced section (proxy, yt-dlp path) when it opens. */
export const useSettingsRequest = create<{ advanced: boolean }>()(() => ({ advanced: false }));

export function requestOpenSettings(opts: { advanced?: boolean } = {}): void {
  if (opts.advanced) useSettingsRequest.setState({ advanced: true });
  window.dispatchEvent(new Event(OPEN_SETTINGS_EVENT));
}

/** Runs a manual update check and shows a loading state until it returns. */
export function useManualUpdateCheck(): [boolean, () => void] {
  const [checking, setChecking] = useState(false);
  const run = () => {
    if (checking) return;
    setChecking(true);
    void checkForAppUpdate({ manual: true }).finally(() => setChecking(false));
  };
  return [checking, run];
}

/** The program's version from the window shell, or null until (or unless) it answers. */
export function useAppVersion(): string | null {
  const [version, setVersion] = useState<string | null>(null);
  useEffect(() => {
    let cancelled = false;
    invoke('shell.app_version')
      .then((v) => {
        if (!cancelled && typeof v === 'string' && v) setVersion(v);
      })
      .catch(() => undefined);
    return () => {
      cancelled = true;
    };
  }, []);
  return version;
}
