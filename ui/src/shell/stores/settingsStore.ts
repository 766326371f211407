import { create } from 'zustand';
import { createJSONStorage, persist } from 'zustand/middleware';
import { moveLegacyKeysOnce, persistStorage } from './storage';

moveLegacyKeysOnce();

export interface NotificationSettings {
  enabled: boolean;
  onComplete?: boolean;
  onError?: boolean;
  sound?: boolean;
}

/** The page's copy of the settings record. Unknown keys from the back end are kept as they are. */
export interface Settings {
  downloadPath: string;
  concurrentDownloads: number;
  preferredFormat: string;
  preferredQuality: string;
  defaultAudioFormat: string;
  mp3Quality: string;
  embedMetadata: boolean;
  maxConcurrentDownloads: number;
  autoDownload: boolean;
  autoStartDownloads: boolean;
  useBrowserCookiesForSearch: boolean;
  searchCookiesBrowser: string;
  theme: string;
  ytDlpPath?: string;
  ytdlpPath?: string;
  proxy?: { url?: string };
  notifications: NotificationSettings;
  embedThumbnail: boolean;
  [key: string]: unknown;
}

export const DEFAULT_SETTINGS: Settings = {
  downloadPath: '',
  concurrentDownloads: 3,
  preferredFormat: 'mp3',
  preferredQuality: 'best',
  defaultAudioFormat: 'mp3',
  mp3Quality: '320cbr',
  embedMetadata: true,
  maxConcurrentDownloads: 3,
  autoDownload: false,
  autoStartDownloads: true,
  useBrowserCookiesForSearch: false,
  searchCookiesBrowser: 'chrome',
  theme: 'dark',
  notifications: { enabled: true, onComplete: true, onError: true, sound: false },
  embedThumbnail: true,
};

export interface SettingsActions {
  updateSettings: (patch: Partial<Settings>) => void;
  resetSettings: () => void;
}

/** The store holds the settings record's keys at its top level, beside the two operations. */
export type SettingsState = Settings & SettingsActions;

/** The settings record alone, without the store's operations. */
export function settingsRecord(state: SettingsState): Settings {
  const out: Record<string, unknown> = {};
  for (const [k, v] of Object.entries(state)) {
    if (typeof v !== 'function') out[k] = v;
  }
  return out as Settings;
}

/** Stored fields replace the defaults; a stored audio format "best" (an old default) becomes "mp3". */
export function mergeStoredSettings(stored: unknown, current: SettingsState): SettingsState {
  const s = (stored && typeof stored === 'object' ? stored : {}) as Partial<Settings>;
  const merged = { ...current, ...s } as SettingsState;
  if (merged.defaultAudioFormat === 'best' || merged.defaultAudioFormat === undefined) merged.defaultAudioFormat = 'mp3';
  return merged;
}

export const useSettingsStore = create<SettingsState>()(
  persist(
    (set) => ({
      ...DEFAULT_SETTINGS,
      updateSettings: (patch) => set(patch as Partial<SettingsState>),
      resetSettings: () => set({ ...DEFAULT_SETTINGS }),
    }),
    {
      name: 'larkspur-settings',
      version: 0,
      storage: createJSONStorage(persistStorage),
      partialize: (s) => settingsRecord(s),
      merge: (persisted, current) => mergeStoredSettings(persisted, current),
    },
  ),
);
