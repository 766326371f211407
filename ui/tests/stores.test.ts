import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { DownloadItem } from '../src/shell/types';

// Each case loads fresh store modules over a prepared local storage.
async function freshStores() {
  vi.resetModules();
  const theme = await import('../src/shell/stores/themeStore');
  const settings = await import('../src/shell/stores/settingsStore');
  const history = await import('../src/shell/stores/historyStore');
  return { theme, settings, history };
}

const item = (id: string, extra: Partial<DownloadItem> = {}): DownloadItem => ({
  id,
  url: `https://www.youtube.com/watch?v=${id}`,
  title: `Song ${id}`,
  format: 'mp3',
  quality: 'best',
  status: 'completed',
  progress: 100,
  createdAt: new Date('2024-01-01T00:00:00Z'),
  completedAt: new Date('2024-01-02T00:00:00Z'),
  ...extra,
});

beforeEach(() => localStorage.clear());

describe('stored records', () => {
  it('moves the legacy settings record when the current key is absent', async () => {
    const legacy = JSON.stringify({ state: { downloadPath: '/music', theme: 'dark' }, version: 0 });
    localStorage.setItem('reelkeeper-app-settings', legacy);
    const { settings } = await freshStores();
    expect(localStorage.getItem('reelkeeper-app-settings')).toBeNull();
    expect(JSON.parse(localStorage.getItem('larkspur-settings')!).state.downloadPath).toBe('/music');
    expect(settings.useSettingsStore.getState().downloadPath).toBe('/music');
  });

  it('leaves both keys alone when the current key exists, and uses the current one', async () => {
    localStorage.setItem('reelkeeper-app-history', JSON.stringify({ state: { history: [item('old')] }, version: 0 }));
    localStorage.setItem('larkspur-history', JSON.stringify({ state: { history: [item('new')], maxHistoryItems: 100 }, version: 0 }));
    const { history } = await freshStores();
    expect(localStorage.getItem('reelkeeper-app-history')).not.toBeNull();
    const h = history.useHistoryStore.getState().history;
    expect(h.map((x) => x.id)).toEqual(['new']);
    expect(h[0].completedAt).toBeInstanceOf(Date);
  });

  it('migrates a version 2 theme record and writes it back as version 3', async () => {
    localStorage.setItem(
      'theme-storage',
      JSON.stringify({ state: { theme: 'blue', colorPreset: 'green', customConfig: { borderRadius: 10 } }, version: 2 }),
    );
    const { theme } = await freshStores();
    const s = theme.useThemeStore.getState();
    expect(s.theme).toBe('dark');
    expect(s.colorPreset).toBe('green');
    expect(s.customConfig).toEqual({ primaryColor: '#52c41a', borderRadius: 10, fontSize: 14, compactMode: false });
    const stored = JSON.parse(localStorage.getItem('theme-storage')!);
    expect(stored.version).toBe(3);
    expect(stored.state.theme).toBe('dark');
  });

  it('starts a settings record with audio format "best" at "mp3" and ignores other versions', async () => {
    localStorage.setItem('larkspur-settings', JSON.stringify({ state: { defaultAudioFormat: 'best', mp3Quality: 'vbr' }, version: 0 }));
    let { settings } = await freshStores();
    expect(settings.useSettingsStore.getState().defaultAudioFormat).toBe('mp3');
    expect(settings.useSettingsStore.getState().mp3Quality).toBe('vbr');

    localStorage.setItem('larkspur-settings', JSON.stringify({ state: { mp3Quality: 'vbr' }, version: 7 }));
    const log = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    ({ settings } = await freshStores());
    expect(settings.useSettingsStore.getState().mp3Quality).toBe('320cbr');
    log.mockRestore();
  });

  it('ignores a stored record that is not JSON', async () => {
    localStorage.setItem('larkspur-history', '{not json');
    const { history } = await freshStores();
    expect(history.useHistoryStore.getState().history).toEqual([]);
  });

  it('keeps the 100 newest history entries, unique by id, newest first', async () => {
    const { history } = await freshStores();
    const add = (entry: DownloadItem) => history.useHistoryStore.setState((s) => history.addToHistory(s, entry));
    for (let i = 0; i < 101; i++) add(item(`v${i}`));
    let list = history.useHistoryStore.getState().history;
    expect(list).toHaveLength(100);
    expect(list[0].id).toBe('v100');
    expect(list.some((x) => x.id === 'v0')).toBe(false);

    add(item('v50', { title: 'again' }));
    list = history.useHistoryStore.getState().history;
    expect(list).toHaveLength(100);
    expect(list[0]).toMatchObject({ id: 'v50', title: 'again' });
    expect(list.filter((x) => x.id === 'v50')).toHaveLength(1);

    const stored = JSON.parse(localStorage.getItem('larkspur-history')!);
    expect(stored.state.history[0].completedAt).toBe('2024-01-02T00:00:00.000Z');
    expect(stored.state.maxHistoryItems).toBe(100);
  });

  it('works in memory when local storage is unavailable', async () => {
    const getter = vi.spyOn(globalThis, 'localStorage', 'get').mockImplementation(() => {
      throw new Error('denied');
    });
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const { history } = await freshStores();
    history.useHistoryStore.setState((s) => history.addToHistory(s, item('a')));
    expect(history.useHistoryStore.getState().history).toHaveLength(1);
    getter.mockRestore();
    warn.mockRestore();
  });
});
