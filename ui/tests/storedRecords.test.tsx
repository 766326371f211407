// Poisoned records in local storage and in the back end's settings file: each field that is not
// of its expected type falls back to its default, and nothing that draws the page throws.
import { fireEvent, render, screen } from '@testing-library/react';
import { beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';

async function freshStores() {
  vi.resetModules();
  const theme = await import('../src/shell/stores/themeStore');
  const settings = await import('../src/shell/stores/settingsStore');
  const history = await import('../src/shell/stores/historyStore');
  const look = await import('../src/shell/theme');
  const controller = await import('../src/downloads/downloadController');
  return { theme, settings, history, look, controller };
}

type Stores = Awaited<ReturnType<typeof freshStores>>;

const record = (state: unknown, version = 0) => JSON.stringify({ state, version });

// The first load transforms the modules; later loads are quick.
beforeAll(() => freshStores(), 120_000);
beforeEach(() => localStorage.clear());

describe('poisoned stored records', () => {
  const cases: Array<[string, string, string, (s: Stores) => void]> = [
    ['theme name of the current version', 'theme-storage', record({ theme: 'blue' }, 3), (s) => {
      expect(s.theme.useThemeStore.getState().theme).toBe('dark');
    }],
    ['custom look null', 'theme-storage', record({ theme: 'light', customConfig: null }, 3), (s) => {
      const t = s.theme.useThemeStore.getState();
      expect(t.theme).toBe('light');
      expect(t.customConfig).toEqual(s.theme.DEFAULT_CUSTOM_CONFIG);
    }],
    ['custom look fields of the wrong type', 'theme-storage', record({ colorPreset: 7, customConfig: { fontSize: 'big', borderRadius: -3, compactMode: 'yes', primaryColor: 5 } }, 3), (s) => {
      const t = s.theme.useThemeStore.getState();
      expect(t.colorPreset).toBe('blue');
      expect(t.customConfig).toEqual(s.theme.DEFAULT_CUSTOM_CONFIG);
    }],
    ['theme record that is a list', 'theme-storage', JSON.stringify({ state: [1, 2], version: 3 }), (s) => {
      expect(s.theme.useThemeStore.getState().theme).toBe('dark');
    }],
    ['settings fields of the wrong type', 'larkspur-settings', record({ preferredFormat: 42, downloadPath: ['x'], maxConcurrentDownloads: '3', embedThumbnail: 'no', notifications: 'on', proxy: 5, theme: 'blue', mp3Quality: 'vbr' }), (s) => {
      const st = s.settings.useSettingsStore.getState();
      expect(st).toMatchObject({ preferredFormat: 'mp3', downloadPath: '', maxConcurrentDownloads: 3, embedThumbnail: true, theme: 'dark', mp3Quality: 'vbr' });
      expect(st.notifications).toEqual(s.settings.DEFAULT_SETTINGS.notifications);
      expect(st.proxy).toBeUndefined();
      expect(s.controller.selectedFormat(st).toUpperCase()).toBe('MP3');
    }],
    ['settings record naming the store operations', 'larkspur-settings', record({ updateSettings: 'x', resetSettings: 1, downloadPath: '/m' }), (s) => {
      const st = s.settings.useSettingsStore.getState();
      expect(st.downloadPath).toBe('/m');
      st.updateSettings({ downloadPath: '/n' });
      expect(s.settings.useSettingsStore.getState().downloadPath).toBe('/n');
    }],
    ['history that is not a list', 'larkspur-history', record({ history: 'none', maxHistoryItems: 'many' }), (s) => {
      expect(s.history.useHistoryStore.getState()).toMatchObject({ history: [], maxHistoryItems: 100 });
    }],
    ['history entries of the wrong shape', 'larkspur-history', record({ history: [null, 7, { id: 5 }, { id: 'a', title: 7, format: null, status: 'exploded', createdAt: 'garbage', completedAt: {} }] }), (s) => {
      const h = s.history.useHistoryStore.getState().history;
      expect(h).toHaveLength(1);
      expect(h[0]).toMatchObject({ id: 'a', title: '', format: 'mp3', status: 'completed' });
      expect(h[0].createdAt).toBeInstanceOf(Date);
      expect(h[0].completedAt).toBeUndefined();
    }],
  ];

  it.each(cases)('%s: defaults are used and the page can draw', async (_name, key, raw, check) => {
    localStorage.setItem(key, raw);
    const s = await freshStores();
    check(s);
    const t = s.theme.useThemeStore.getState();
    expect(() => s.look.applyPageTheme(t.theme)).not.toThrow();
    expect(() => s.look.toolkitTheme(t.theme, t.customConfig)).not.toThrow();
    expect(document.documentElement.getAttribute('data-theme')).toBe(t.theme);
  });
});

describe("values from the back end's settings file", () => {
  it.each([
    ['not an object', 'x', {}],
    ['a list', [1], {}],
    ['wrong types dropped, unknown keys kept', { preferredFormat: 3, maxConcurrentDownloads: 0, embedMetadata: 'true', future: { a: 1 } }, { future: { a: 1 } }],
    ['old audio default', { defaultAudioFormat: 'best' }, { defaultAudioFormat: 'mp3' }],
    ['unknown audio format', { defaultAudioFormat: 'flac' }, {}],
    ['nested records keep their typed fields', { notifications: { enabled: false, sound: 'loud' }, proxy: { url: 9 } }, { notifications: { enabled: false, onComplete: true, onError: true, sound: false }, proxy: {} }],
    ['good values pass', { downloadPath: '/m', preferredFormat: 'mp4', maxConcurrentDownloads: 5, theme: 'light' }, { downloadPath: '/m', preferredFormat: 'mp4', maxConcurrentDownloads: 5, theme: 'light' }],
  ])('%s', async (_name, raw, expected) => {
    const { settings } = await freshStores();
    expect(settings.coerceSettings(raw)).toEqual(expected);
  });
});

describe('error boundary', () => {
  it('shows a short message and Reload instead of a blank window', async () => {
    const { ErrorBoundary } = await import('../src/shell/ErrorBoundary');
    const quiet = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const Broken = () => {
      throw new Error('bad record');
    };
    const reload = vi.fn();
    render(
      <ErrorBoundary onReload={reload}>
        <Broken />
      </ErrorBoundary>,
    );
    expect(screen.getByRole('alert')).toHaveTextContent('Something went wrong');
    fireEvent.click(screen.getByRole('button', { name: 'Reload' }));
    expect(reload).toHaveBeenCalledTimes(1);
    quiet.mockRestore();
  });
});
