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
}

export const DEFAULT_CUSTOM_CONFIG: CustomConfig = {
  primaryColor: PRESET_COLORS.blue,
  borderRadius: 6,
  fontSize: 14,
  compactMode: false,
};

export const THEME_STORE_VERSION = 3;

const isRecord = (v: unknown): v is Record<string, unknown> => !!v && typeof v === 'object' && !Array.isArray(v);
const isPreset = (v: unknown): v is ColorPreset => typeof v === 'string' && Object.hasOwn(PRESET_COLORS, v);
const isSize = (v: unknown, min: number, max: number): v is number =>
  typeof v === 'number' && Number.isFinite(v) && v >= min && v <= max;

/** Each stored field of the expected type, else its default. */
export function validTheme(stored: unknown): ThemeData {
  const s = isRecord(stored) ? stored : {};
  const theme: ThemeName = s.theme === 'light' ? 'light' : 'dark';
  const colorPreset: ColorPreset = isPreset(s.colorPreset) ? s.colorPreset : 'blue';
  const c = isRecord(s.customConfig) ? s.customConfig : {};
  const customConfig: CustomConfig = {
    primaryColor: typeof c.primaryColor === 'string' && c.primaryColor !== '' ? c.primaryColor : PRESET_COLORS[colorPreset],
    borderRadius: isSize(c.borderRadius, 0, 32) ? c.borderRadius : DEFAULT_CUSTOM_CONFIG.borderRadius,
    fontSize: isSize(c.fontSize, 8, 32) ? c.fontSize : DEFAULT_CUSTOM_CONFIG.fontSize,
    compactMode: typeof c.compactMode === 'boolean' ? c.compactMode : DEFAULT_CUSTOM_CONFIG.compactMode,
  };
  return { theme, colorPreset, customConfig };
}

/** Brings a theme record of any other version to the current shape; the colour follows the preset. */
export function migrateTheme(stored: unknown): ThemeData {
  const data = validTheme(stored);
  return { ...data, customConfig: { ...data.customConfig, primaryColor: PRESET_COLORS[data.colorPreset] } };
}

export const useThemeStore = create<ThemeState>()(
  persist(
    (set) => ({
      theme: 'dark',
      colorPreset: 'blue',
      customConfig: { ...DEFAULT_CUSTOM_CONFIG },
      toggleTheme: () => set((s) => ({ theme: s.theme === 'dark' ? 'light' : 'dark' })),
    }),
    {
      name: 'theme-storage',
      version: THEME_STORE_VERSION,
      storage: createJSONStorage(persistStorage),
      partialize: (s) => ({ theme: s.theme, colorPreset: s.colorPreset, customConfig: s.customConfig }),
      migrate: (persisted) => migrateTheme(persisted) as unknown as ThemeState,
      merge: (persisted, current) => ({ ...current, ...validTheme(persisted) }),
    },
  ),
);
