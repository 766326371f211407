import { create } from 'zustand';
import { createJSONStorage, persist } from 'zustand/middleware';
import { moveLegacyKeysOnce, persistStorage } from './storage';

moveLegacyKeysOnce();

export type ThemeName = 'dark' | 'light';
export type ColorPreset = 'blue' | 'purple' | 'green' | 'orange' | 'red';

export const PRESET_COLORS: Record<ColorPreset, string> = {
  blue: '#1890ff',
  purple: '#722ed1',
  green: '#52c41a',
  orange: '#fa8c16',
  red: '#f5222d',
};

export interface CustomConfig {
  primaryColor: string;
  borderRadius: number;
  fontSize: number;
  compactMode: boolean;
}

export interface ThemeData {
  theme: ThemeName;
  colorPreset: ColorPreset;
  customConfig: CustomConfig;
}

export interface ThemeState extends ThemeData {
  toggleTheme: () => void;
  setTheme: (t: ThemeName) => void;
  setColorPreset: (p: ColorPreset) => void;
  updateCustomConfig: (patch: Partial<CustomConfig>) => void;
}

export const DEFAULT_CUSTOM_CONFIG: CustomConfig = {
  primaryColor: PRESET_COLORS.blue,
  borderRadius: 6,
  fontSize: 14,
  compactMode: false,
};

export const THEME_STORE_VERSION = 3;

/** Brings a theme record of any other version to the current shape. */
export function migrateTheme(stored: unknown): ThemeData {
  const s = (stored && typeof stored === 'object' ? stored : {}) as Record<string, unknown>;
  const theme: ThemeName = s.theme === 'light' ? 'light' : 'dark';
  const colorPreset: ColorPreset =
    typeof s.colorPreset === 'string' && s.colorPreset in PRESET_COLORS ? (s.colorPreset as ColorPreset) : 'blue';
  const storedConfig = s.customConfig && typeof s.customConfig === 'object' ? (s.customConfig as Partial<CustomConfig>) : {};
  const customConfig: CustomConfig = {
    ...DEFAULT_CUSTOM_CONFIG,
    ...storedConfig,
    primaryColor: PRESET_COLORS[colorPreset],
  };
  return { theme, colorPreset, customConfig };
}

export const useThemeStore = create<ThemeState>()(
  persist(
    (set) => ({
      theme: 'dark',
      colorPreset: 'blue',
      customConfig: { ...DEFAULT_CUSTOM_CONFIG },
      toggleTheme: () => set((s) => ({ theme: s.theme === 'dark' ? 'light' : 'dark' })),
      setTheme: (theme) => set({ theme }),
      setColorPreset: (colorPreset) =>
        set((s) => ({ colorPreset, customConfig: { ...s.customConfig, primaryColor: PRESET_COLORS[colorPreset] } })),
      updateCustomConfig: (patch) => set((s) => ({ customConfig: { ...s.customConfig, ...patch } })),
    }),
    {
      name: 'theme-storage',
      version: THEME_STORE_VERSION,
      storage: createJSONStorage(persistStorage),
      partialize: (s) => ({ theme: s.theme, colorPreset: s.colorPreset, customConfig: s.customConfig }),
      migrate: (persisted) => migrateTheme(persisted) as unknown as ThemeState,
    },
  ),
);
