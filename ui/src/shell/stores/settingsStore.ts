import { create } from 'zustand';
import { createJSONStorage, persist } from 'zustand/middleware';
import { moveLegacyKeysOnce, persistStorage } from './storage';

moveLegacyKeysOnce();

export interface NotificationSettings {
  enabled: boolean;
  onComplete?: boolean;
  onError?: boolean;
  sound?: boolean;
  [key: string]: unknown;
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
  /** A playlist's downloads go into a folder of the playlist's own as a numbered album (the back end: on when missing). */
  playlistFolders?: boolean;
  useBrowserCookiesForSearch: boolean;
  /** Video information, formats, playlists and downloads with the search's browser cookies too. */
  useBrowserCookiesForDownloads: boolean;
  searchCookiesBrowser: string;
  theme: string;
  /** The interface's language: "system" (the browser's list), "en" or "ro". */
  language: string;
  ytDlpPath?: string;
  ytdlpPath?: string;
  proxy?: { url?: string };
  notifications: NotificationSettings;
  embedThumbnail: boolean;
  /** The embedded cover of an audio download cropped to its centred square (the back end: on when missing). */
  squareCover?: boolean;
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
  useBrowserCookiesForDownloads: false,
  searchCookiesBrowser: 'chrome',
  theme: 'dark',
  language: 'system',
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

const AUDIO_FORMATS: readonly string[] = ['mp3', 'm4a', 'opus'];

const isText = (v: unknown): v is string => typeof v === 'string';
const isFlag = (v: unknown): v is boolean => typeof v === 'boolean';
const isCount = (v: unknown): v is number => typeof v === 'number' && Number.isInteger(v) && v >= 1 && v <= 100;
const isRecord = (v: unknown): v is Record<string, unknown> => !!v && typeof v === 'object' && !Array.isArray(v);

/** Names a stored record may not set: the store's operations and the object's own machinery. */
const RESERVED_KEYS: ReadonlySet<string> = new Set(['updateSettings', 'resetSettings', '__proto__', 'constructor', 'prototype']);

/** What each known field must be; a value that fails its check is dropped. */
const FIELD_CHECKS: Partial<Record<keyof Settings, (v: unknown) => boolean>> = {
  downloadPath: isText,
  concurrentDownloads: isCount,
  preferredFormat: (v) => isText(v) && v !== '',
  preferredQuality: (v) => isText(v) && v !== '',
  defaultAudioFormat: (v) => isText(v) && AUDIO_FORMATS.includes(v),
  mp3Quality: (v) => isText(v) && v !== '',
  embedMetadata: isFlag,
  maxConcurrentDownloads: isCount,
  autoDownload: isFlag,
  autoStartDownloads: isFlag,
  playlistFolders: isFlag,
  useBrowserCookiesForSearch: isFlag,
  useBrowserCookiesForDownloads: isFlag,
  searchCookiesBrowser: (v) => isText(v) && v !== '',
  theme: (v) => v === 'dark' || v === 'light',
  language: (v) => v === 'system' || v === 'en' || v === 'ro',
  ytDlpPath: isText,
  ytdlpPath: isText,
  embedThumbnail: isFlag,
  squareCover: isFlag,
};

/**
 * The usable part of a settings record from local storage or the back end's file: known fields
 * of the wrong type are left out (so the current value or the default stays), the nested records
 * keep only their well-typed fields, a stored audio format "best" (an old default) becomes "mp3",
 * and unknown keys are kept as they are. Anything but an object gives an empty record.
 */
export function coerceSettings(raw: unknown): Partial<Settings> {
  if (!isRecord(raw)) return {};
  const out: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(raw)) {
    if (RESERVED_KEYS.has(key)) continue;
    if (key === 'notifications') {
      if (!isRecord(value)) continue;
      // Known switches must be flags; other keys of the record are kept as they are.
      const n: Record<string, unknown> = {};
      for (const [k, v] of Object.entries(value)) {
        if (RESERVED_KEYS.has(k)) continue;
        if ((k === 'enabled' || k === 'onComplete' || k === 'onError' || k === 'sound') && !isFlag(v)) continue;
        n[k] = v;
      }
      out.notifications = { ...DEFAULT_SETTINGS.notifications, ...n } as NotificationSettings;
    } else if (key === 'proxy') {
      if (isRecord(value)) out.proxy = isText(value.url) ? { url: value.url } : {};
    } else if (key === 'defaultAudioFormat' && value === 'best') {
      out.defaultAudioFormat = 'mp3';
    } else {
      const check = FIELD_CHECKS[key as keyof Settings];
      if (!check || check(value)) out[key] = value;
    }
  }
  return out as Partial<Settings>;
}

/** Stored fields that pass their checks replace the current ones. */
export function mergeStoredSettings(stored: unknown, current: SettingsState): SettingsState {
  return { ...current, ...coerceSettings(stored) } as SettingsState;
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
