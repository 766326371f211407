import { describe, expect, it } from 'vitest';
import { t } from '../src/i18n/locale';
import { formFromSettings, proxyProblem, settingsFromForm } from '../src/settings/settingsController';
import { DEFAULT_SETTINGS, coerceSettings } from '../src/shell/stores/settingsStore';

describe('settings form', () => {
  it('saving with MP4 keeps the hidden audio values and writes nested records; unknown keys survive', () => {
    const stored = { ...DEFAULT_SETTINGS, downloadPath: '/m', defaultAudioFormat: 'opus', mp3Quality: 'vbr', ytDlpPath: '/x', custom: 1 };
    const form = formFromSettings(stored, 'light');
    expect(form).toMatchObject({ theme: 'light', notificationsEnabled: true, proxyUrl: '', ytdlpPath: '' });
    const saved = settingsFromForm(stored, { ...form, preferredFormat: 'mp4', preferredQuality: '720p', proxyUrl: 'http://p:8080', notificationsEnabled: false });
    expect(saved).toMatchObject({
      preferredFormat: 'mp4',
      preferredQuality: '720p',
      defaultAudioFormat: 'opus',
      mp3Quality: 'vbr',
      theme: 'light',
      proxy: { url: 'http://p:8080' },
      notifications: { enabled: false, onComplete: true, onError: true, sound: false },
      ytDlpPath: '/x',
      custom: 1,
    });
    for (const flat of ['notificationsEnabled', 'notifyOnComplete', 'notifyOnError', 'proxyUrl']) expect(saved).not.toHaveProperty(flat);
  });

  it('the notification switches and the download-cookies switch round-trip; the record keeps its other keys', () => {
    // A stored {"enabled": true} stays valid: the missing switches count as on.
    const old = { ...DEFAULT_SETTINGS, ...coerceSettings({ notifications: { enabled: true, sound: true, volume: 3 } }) };
    const form = formFromSettings(old, 'dark');
    expect(form).toMatchObject({ notificationsEnabled: true, notifyOnComplete: true, notifyOnError: true, useBrowserCookiesForDownloads: false });
    const saved = settingsFromForm(old, { ...form, notifyOnError: false, useBrowserCookiesForDownloads: true, proxyUrl: '  ' });
    expect(saved.notifications).toEqual({ enabled: true, onComplete: true, onError: false, sound: true, volume: 3 });
    expect(saved.useBrowserCookiesForDownloads).toBe(true);
    // an empty field is no proxy
    expect(saved.proxy).toEqual({ url: '' });
    expect(formFromSettings(saved, 'dark')).toMatchObject({ notifyOnError: false, useBrowserCookiesForDownloads: true });
  });

  it.each<['squareCover' | 'playlistFolders', string, unknown, boolean]>([
    // a file without the key: on, as the back end takes it
    ['squareCover', 'missing', undefined, true],
    ['squareCover', 'on', true, true],
    ['squareCover', 'off', false, false],
    ['squareCover', 'not a flag', 'no', true],
    ['playlistFolders', 'missing', undefined, true],
    ['playlistFolders', 'off', false, false],
    ['playlistFolders', 'not a flag', 0, true],
  ])('the %s switch: %s', (key, _, stored, shown) => {
    const record = { ...DEFAULT_SETTINGS, ...coerceSettings(stored === undefined ? {} : { [key]: stored }) };
    const form = formFromSettings(record, 'dark');
    expect(form[key]).toBe(shown);
    expect(settingsFromForm(record, { ...form, [key]: !shown })[key]).toBe(!shown);
  });

  it.each<[string, boolean]>([
    ['', true],
    ['   ', true],
    ['http://127.0.0.1:8080', true],
    ['https://proxy.example.com', true],
    ['HTTP://PROXY.EXAMPLE.COM:3128', true],
    ['socks4://10.0.0.1:1080', true],
    ['socks4a://host:1080', true],
    ['socks5://user:secret@host:1080', true],
    ['socks5h://host:1080', true],
    [' http://padded:8080 ', true],
    ['ftp://host:21', false],
    ['127.0.0.1:8080', false],
    ['localhost:8080', false],
    ['proxy.example.com', false],
    ['http://', false],
    ['socks5://', false],
    ['file:///etc/passwd', false],
    ['javascript:alert(1)', false],
    ['http://exa mple.com', false],
  ])('proxy %j accepted: %s', (text, ok) => {
    expect(proxyProblem(text)).toBe(ok ? null : t('settings.proxyHint'));
  });
});
