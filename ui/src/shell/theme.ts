import { theme as antdTheme, type ThemeConfig } from 'antd';
import { invoke } from './bridge';
import type { CustomConfig, ThemeName } from './stores/themeStore';

export interface Palette {
  bg: string;
  raise1: string;
  raise2: string;
  raise3: string;
  fg: string;
  muted: string;
  faint: string;
  line: string;
  line2: string;
  amber: string;
  amberBright: string;
  amberDeep: string;
  ctaText: string;
  link: string;
  microAccent: string;
  /** A warning's text (a missing folder, a tool notice). */
  warn: string;
  /** A failure's text. */
  danger: string;
  /** A finished row's "Done". */
  ok: string;
}

export const PALETTES: Record<ThemeName, Palette> = {
  dark: {
    bg: '#0c0a09',
    raise1: '#131110',
    raise2: '#1a1715',
    raise3: '#221d1a',
    fg: '#f7f4f1',
    muted: '#a39a92',
    faint: '#8f857d',
    line: 'rgba(255,255,255,0.08)',
    line2: 'rgba(255,255,255,0.14)',
    amber: '#f59e0b',
    amberBright: '#fcd34d',
    amberDeep: '#b45309',
    ctaText: '#0c0a09',
    link: '#fcd34d',
    microAccent: '#f59e0b',
    warn: '#fbbf24',
    danger: '#ff7875',
    ok: '#73d13d',
  },
  light: {
    bg: '#f7f5f2',
    raise1: '#fdfcfb',
    raise2: '#ffffff',
    raise3: '#efece7',
    fg: '#211d1a',
    muted: '#5f574f',
    faint: '#6f665c',
    line: 'rgba(40,30,20,0.10)',
    line2: 'rgba(40,30,20,0.17)',
    amber: '#f59e0b',
    amberBright: '#fcd34d',
    amberDeep: '#b45309',
    ctaText: '#0c0a09',
    link: '#9a4507',
    microAccent: '#9a4507',
    warn: '#8a4b08',
    danger: '#b42318',
    ok: '#2b6e1b',
  },
};

/** The surfaces text is drawn on, in each theme. */
export const TEXT_SURFACES: ReadonlyArray<keyof Palette> = ['bg', 'raise1', 'raise2', 'raise3'];
/** The palette's text colours, each held to 4.5:1 against every surface. */
export const TEXT_COLOURS: ReadonlyArray<keyof Palette> = ['fg', 'muted', 'faint', 'link', 'microAccent', 'warn', 'danger', 'ok'];

function channel(c: number): number {
  const s = c / 255;
  return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
}

/** The relative luminance of a "#rrggbb" colour. */
export function luminance(hex: string): number {
  const m = /^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i.exec(hex);
  if (!m) throw new Error(`not a #rrggbb colour: ${hex}`);
  const [r, g, b] = [m[1], m[2], m[3]].map((x) => channel(parseInt(x, 16)));
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

/** The contrast ratio of two "#rrggbb" colours (1 to 21). */
export function contrastRatio(a: string, b: string): number {
  const [la, lb] = [luminance(a), luminance(b)];
  return (Math.max(la, lb) + 0.05) / (Math.min(la, lb) + 0.05);
}

/** The dark background, whatever the theme. */
export const INK = '#0c0a09';

export const WINDOW_BACKGROUND: Record<ThemeName, string> = { dark: '#0c0a09', light: '#f7f5f2' };

export const MONO_FONT = "'Space Mono', ui-monospace, SFMono-Regular, Menlo, Consolas, monospace";
export const UI_FONT =
  "-apple-system, BlinkMacSystemFont, 'Segoe UI', system-ui, Roboto, 'Helvetica Neue', Arial, sans-serif";

function cssVarName(token: string): string {
  return '--lk-' + token.replace(/[A-Z]/g, (c) => '-' + c.toLowerCase());
}

/** Puts the theme name on the root element and the palette's tokens into style variables. */
export function applyPageTheme(theme: ThemeName, root: HTMLElement = document.documentElement): void {
  const name: ThemeName = theme === 'light' ? 'light' : 'dark';
  root.setAttribute('data-theme', name);
  const p = PALETTES[name];
  for (const [k, v] of Object.entries(p)) root.style.setProperty(cssVarName(k), v);
  root.style.setProperty('--lk-ink', INK);
  root.style.colorScheme = name;
}

/** Asks the window shell to follow the theme; a failure is only logged. */
export async function applyNativeTheme(theme: ThemeName): Promise<void> {
  try {
    await invoke('shell.set_theme', { theme, background: WINDOW_BACKGROUND[theme] });
  } catch (err) {
    console.warn('set native window theme failed:', err);
  }
}

export function applyTheme(theme: ThemeName): void {
  applyPageTheme(theme);
  void applyNativeTheme(theme);
}

/** The widget toolkit's theme, built from the palette. The primary colour is always amber. */
export function toolkitTheme(theme: ThemeName, cfg: CustomConfig): ThemeConfig {
  const p = PALETTES[theme];
  const compact = cfg.compactMode;
  return {
    algorithm: theme === 'dark' ? antdTheme.darkAlgorithm : antdTheme.defaultAlgorithm,
    token: {
      colorBgBase: p.bg,
      colorBgLayout: p.bg,
      colorBgContainer: p.raise1,
      colorBgElevated: p.raise2,
      colorBorder: p.line2,
      colorBorderSecondary: p.line,
      colorText: p.fg,
      colorTextSecondary: p.muted,
      colorTextTertiary: p.faint,
      colorPrimary: p.amber,
      colorLink: p.link,
      colorInfo: p.amber,
      borderRadius: cfg.borderRadius,
      fontSize: cfg.fontSize,
      fontFamily: UI_FONT,
      fontFamilyCode: MONO_FONT,
    },
    components: {
      Button: compact ? { controlHeight: 28, contentFontSize: 13 } : {},
      Switch: { colorPrimary: p.amberDeep, colorPrimaryHover: p.amberDeep },
      Card: { colorBgContainer: p.raise1, colorBorderSecondary: p.line },
      List: { colorBgContainer: p.raise1 },
      Message: { contentBg: p.raise2 },
    },
  };
}
