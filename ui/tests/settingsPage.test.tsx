// The settings page: its controller with a stand-in form, and the drawer as a user drives it.
import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { App as AntApp } from 'antd';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { t } from '../src/i18n/locale';
import {
  SettingsController,
  formFromSettings,
  type SettingsForm,
} from '../src/settings/settingsController';
import { AppLayout } from '../src/shell/AppLayout';
import { replaceTransport } from '../src/shell/bridge';
import { DEFAULT_SETTINGS, useSettingsStore, type Settings } from '../src/shell/stores/settingsStore';
import { useThemeStore, type ThemeName } from '../src/shell/stores/themeStore';
import { deferred, flush, recordMessages } from './helpers';

/** A form that holds its values in a plain record, as the widget would. */
function fakeForm() {
  let values = {} as SettingsForm;
  return {
    values: () => ({ ...values }),
    setValues: (p: Partial<SettingsForm>) => void (values = { ...values, ...p }),
    edit: (p: Partial<SettingsForm>) => void (values = { ...values, ...p }),
    folderChosen: vi.fn(),
  };
}

function setup(over: { load?: () => Promise<unknown> } = {}) {
  let stored: Settings = { ...DEFAULT_SETTINGS, downloadPath: '/music' };
  let theme: ThemeName = 'dark';
  const deps = {
    load: vi.fn(async (): Promise<unknown> => ({})),
    save: vi.fn(async (_r: Settings): Promise<unknown> => null),
    selectFolder: vi.fn(async (): Promise<unknown> => '/picked'),
    stored: () => stored,
    updateStored: (p: Partial<Settings>) => void (stored = { ...stored, ...p }),
    theme: () => theme,
    setTheme: vi.fn((t: ThemeName) => void (theme = t)),
    close: vi.fn(),
    closeDelayMs: 0,
  };
  if (over.load) deps.load = vi.fn(over.load);
  const c = new SettingsController(deps);
  const form = fakeForm();
  return { c, deps, form, messages: recordMessages(), setThemeNow: (t: ThemeName) => (theme = t), stored: () => stored };
}

describe('settings controller', () => {
  it('a late load_settings answer fills only the fields the user has not edited', async () => {
    const answer = deferred<unknown>();
    const s = setup({ load: () => answer.promise });
    s.c.attach(s.form);
    expect(s.form.values().downloadPath).toBe('/music');
    s.form.edit({ proxyUrl: 'http://typed:8080', mp3Quality: 'vbr' });
    answer.resolve({ downloadPath: '/from-file', proxy: { url: 'http://file:1' }, mp3Quality: '320cbr', embedMetadata: false, theme: 'light' });
    await flush();
    expect(s.form.values()).toMatchObject({ downloadPath: '/from-file', proxyUrl: 'http://typed:8080', mp3Quality: 'vbr', embedMetadata: false, theme: 'dark' });
    // the file is the stored copy now, but the theme stays the theme store's
    expect(s.stored()).toMatchObject({ downloadPath: '/from-file', proxy: { url: 'http://file:1' } });
    s.c.reset();
    expect(s.form.values()).toMatchObject({ proxyUrl: 'http://file:1', mp3Quality: '320cbr' });
  });

  it("a load answer with values of the wrong type leaves the page's values", async () => {
    const s = setup({ load: async () => ({ preferredFormat: 7, maxConcurrentDownloads: 'x', defaultAudioFormat: 'best' }) });
    s.c.attach(s.form);
    await flush();
    expect(s.form.values()).toMatchObject({ preferredFormat: 'mp3', maxConcurrentDownloads: 3, defaultAudioFormat: 'mp3' });
  });

  it('the Theme field takes the theme in use when synced; saving keeps it', async () => {
    const s = setup();
    s.c.attach(s.form);
    await flush();
    s.setThemeNow('light'); // the header's switch
    s.c.syncTheme();
    await s.c.save();
    expect(s.deps.setTheme).toHaveBeenLastCalledWith('light');
    expect(s.deps.save.mock.calls[0][0].theme).toBe('light');
  });

  it('save: success writes the record, shows the message and closes; failure keeps the drawer open', async () => {
    const s = setup();
    s.c.attach(s.form);
    await flush();
    // a new concurrency limit needs no restart: the back end applies it at once
    s.form.edit({ proxyUrl: 'http://p:1', notificationsEnabled: false, maxConcurrentDownloads: 5 });
    await s.c.save();
    await new Promise((r) => setTimeout(r, 5));
    expect(s.deps.save.mock.calls[0][0]).toMatchObject({ proxy: { url: 'http://p:1' }, notifications: { enabled: false }, maxConcurrentDownloads: 5 });
    expect(s.messages.map((m) => [m.type, m.content])).toEqual([['success', t('settings.saved')]]);
    expect(s.deps.close).toHaveBeenCalledTimes(1);

    s.deps.save.mockRejectedValueOnce('disk full');
    await s.c.save();
    await new Promise((r) => setTimeout(r, 5));
    expect(s.messages.at(-1)).toMatchObject({ type: 'error', content: t('settings.saveFailed') });
    expect(s.deps.close).toHaveBeenCalledTimes(1);
    expect(s.c.snapshot().saving).toBe(false);
  });

  it('Browse: a chosen folder is shown and saved; a dismissed dialog does nothing; a failed save says so', async () => {
    const s = setup();
    s.c.attach(s.form);
    await flush();
    await s.c.browse();
    expect(s.form.values().downloadPath).toBe('/picked');
    expect(s.form.folderChosen).toHaveBeenCalled();
    expect(s.deps.save.mock.calls[0][0].downloadPath).toBe('/picked');
    expect(s.messages.at(-1)).toMatchObject({ type: 'success', content: t('settings.folderUpdated') });

    s.deps.selectFolder.mockRejectedValueOnce('dismissed');
    await s.c.browse();
    s.deps.selectFolder.mockResolvedValueOnce('');
    await s.c.browse();
    expect(s.deps.save).toHaveBeenCalledTimes(1);
    expect(s.messages).toHaveLength(1);

    s.deps.selectFolder.mockResolvedValueOnce('/other');
    s.deps.save.mockRejectedValueOnce('read-only');
    await s.c.browse();
    expect(s.messages.at(-1)).toMatchObject({ type: 'error', content: t('settings.folderFailed') });
  });

  it('a stored audio format "best" shows as MP3', () => {
    expect(formFromSettings({ ...DEFAULT_SETTINGS, defaultAudioFormat: 'best' }, 'dark').defaultAudioFormat).toBe('mp3');
  });
});

// Drawing the toolkit's form in jsdom is slow on a busy machine.
describe('settings drawer', { timeout: 180_000 }, () => {
  let saved: Array<Record<string, unknown>>;
  let loadAnswer: Promise<unknown>;

  beforeEach(() => {
    saved = [];
    loadAnswer = Promise.resolve({});
    useThemeStore.setState({ theme: 'dark' });
    useSettingsStore.setState({ ...DEFAULT_SETTINGS, downloadPath: '/music' });
    replaceTransport({
      kind: 'custom',
      async call(cmd, args) {
        if (cmd === 'load_settings') return loadAnswer;
        if (cmd === 'save_settings') {
          saved.push((args as { settings: Record<string, unknown> }).settings);
          return null;
        }
        if (cmd === 'shell.app_version') return '1.0.0';
        return null;
      },
    });
  });

  const renderLayout = () =>
    render(
      <AntApp>
        <AppLayout>
          <div />
        </AppLayout>
      </AntApp>,
    );

  const openSettings = async () => {
    fireEvent.click(screen.getByRole('button', { name: 'Settings' }));
    const drawer = await waitFor(
      () => {
        const el = document.querySelector<HTMLElement>('.lk-settings-drawer');
        if (!el) throw new Error('no settings drawer yet');
        return el;
      },
      { timeout: 20_000 },
    );
    return within(drawer);
  };

  it('toggling the theme in the header after the first opening, then saving, keeps the new theme', async () => {
    recordMessages();
    renderLayout();
    let drawer = await openSettings();
    await drawer.findByRole('button', { name: /Save/ }, { timeout: 20_000 });
    fireEvent.click(document.querySelector('.ant-drawer-open .ant-drawer-close') as HTMLElement);
    await waitFor(() => expect(document.querySelector('.ant-drawer-open')).toBeNull());

    fireEvent.click(screen.getByRole('button', { name: 'Switch to light mode' }));
    expect(useThemeStore.getState().theme).toBe('light');

    drawer = await openSettings();
    fireEvent.click(await drawer.findByRole('button', { name: /Save/ }, { timeout: 20_000 }));
    await waitFor(() => expect(saved).toHaveLength(1));
    expect(saved[0].theme).toBe('light');
    expect(useThemeStore.getState().theme).toBe('light');
  });

  it('a late load_settings answer does not overwrite a field the user edited', async () => {
    recordMessages();
    const answer = deferred<unknown>();
    loadAnswer = answer.promise;
    renderLayout();
    const drawer = await openSettings();
    const proxy = await drawer.findByLabelText('Proxy URL (optional)', undefined, { timeout: 20_000 });
    fireEvent.change(proxy, { target: { value: 'http://typed:8080' } });
    await act(async () => answer.resolve({ downloadPath: '/from-file', proxy: { url: 'http://file:1' } }));
    await waitFor(() => expect(drawer.getByPlaceholderText('Select download folder…')).toHaveValue('/from-file'));
    expect(proxy).toHaveValue('http://typed:8080');
  });

  it('each switch is one control named by its label; Opus disables MP3 quality; cookies enable the source and the platform cookie note', async () => {
    useSettingsStore.setState({ defaultAudioFormat: 'opus', useBrowserCookiesForSearch: false, searchCookiesBrowser: 'safari' });
    renderLayout();
    const drawer = await openSettings();
    await drawer.findByRole('button', { name: /Save/ }, { timeout: 20_000 });
    for (const name of [
      'Embed cover',
      'Embed tags',
      'Notifications',
      'When a download completes',
      'When a download fails',
      'Auto-start',
      'Browser cookies',
      'Use browser cookies for downloads',
    ]) {
      expect(drawer.getAllByRole('switch', { name })).toHaveLength(1);
      expect(drawer.queryByRole('button', { name })).toBeNull();
    }
    const disabledSelect = (label: string) => drawer.getByText(label, { selector: 'label' }).closest('.ant-form-item')!.querySelector('.ant-select-disabled');
    expect(disabledSelect('MP3 quality')).not.toBeNull();
    expect(disabledSelect('Cookie source')).not.toBeNull();
    expect(drawer.queryByText(/Full Disk Access/)).toBeNull();

    // the label flips its switch
    fireEvent.click(drawer.getByText('Browser cookies'));
    await waitFor(() => expect(drawer.getByRole('switch', { name: 'Browser cookies' })).toBeChecked());
    await waitFor(() => expect(disabledSelect('Cookie source')).toBeNull());
    // off macOS there is no Safari: the note names no Safari nor System Settings
    expect(drawer.getByText(/default profile/)).toBeInTheDocument();
    expect(drawer.queryByText(/Full Disk Access|System Settings/)).toBeNull();
  });

  it('the two notification switches are off-limits while Notifications is off, and save into the record with its other keys', async () => {
    recordMessages();
    useSettingsStore.setState({ notifications: { enabled: true, onComplete: true, onError: true, sound: true } });
    renderLayout();
    const drawer = await openSettings();
    await drawer.findByRole('button', { name: /Save/ }, { timeout: 20_000 });
    const sw = (name: string) => drawer.getByRole('switch', { name });
    expect(sw('When a download completes')).toBeEnabled();
    fireEvent.click(drawer.getByText('Notifications'));
    await waitFor(() => expect(sw('When a download completes')).toBeDisabled(), { timeout: 10_000 });
    expect(sw('When a download fails')).toBeDisabled();
    // the label of a disabled switch does not flip it
    fireEvent.click(drawer.getByText('When a download fails'));
    expect(sw('When a download fails')).toBeChecked();
    fireEvent.click(drawer.getByText('Notifications'));
    await waitFor(() => expect(sw('When a download fails')).toBeEnabled(), { timeout: 10_000 });
    fireEvent.click(drawer.getByText('When a download fails'));
    fireEvent.click(drawer.getByText('Use browser cookies for downloads'));
    fireEvent.click(drawer.getByRole('button', { name: /Save/ }));
    await waitFor(() => expect(saved).toHaveLength(1), { timeout: 10_000 });
    expect(saved[0].notifications).toEqual({ enabled: true, onComplete: true, onError: false, sound: true });
    expect(saved[0].useBrowserCookiesForDownloads).toBe(true);
    // the saved page closes its drawer (so no close is left over for the next test)
    await waitFor(() => expect(document.querySelector('.ant-drawer-open')).toBeNull(), { timeout: 10_000 });
  });

  it('a proxy that is not an http(s) or socks address is refused before saving, with the Advanced section opened', async () => {
    const messages = recordMessages();
    renderLayout();
    const drawer = await openSettings();
    await drawer.findByRole('button', { name: /Save/ }, { timeout: 20_000 });
    // each Advanced field says what it does
    expect(drawer.getByText(/Used for every yt-dlp call instead of the managed and system copies/)).toBeInTheDocument();
    expect(drawer.getByText(/Every request Larkspur makes goes through this proxy/)).toBeInTheDocument();
    const proxy = drawer.getByLabelText('Proxy URL (optional)');
    fireEvent.change(proxy, { target: { value: 'ftp://proxy:21' } });
    expect(drawer.getByRole('button', { name: /Advanced/ })).toHaveAttribute('aria-expanded', 'false');
    fireEvent.click(drawer.getByRole('button', { name: /Save/ }));
    await drawer.findByText('Enter a proxy address such as http://127.0.0.1:8080', undefined, { timeout: 10_000 });
    expect(drawer.getByRole('button', { name: /Advanced/ })).toHaveAttribute('aria-expanded', 'true');
    expect(saved).toHaveLength(0);
    expect(messages).toHaveLength(0);

    fireEvent.change(proxy, { target: { value: 'socks5h://127.0.0.1:9050' } });
    fireEvent.click(drawer.getByRole('button', { name: /Save/ }));
    await waitFor(() => expect(saved).toHaveLength(1), { timeout: 10_000 });
    expect(saved[0].proxy).toEqual({ url: 'socks5h://127.0.0.1:9050' });
    await waitFor(() => expect(document.querySelector('.ant-drawer-open')).toBeNull(), { timeout: 10_000 });
  });
});
