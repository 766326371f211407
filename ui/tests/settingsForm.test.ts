import { describe, expect, it } from 'vitest';
import { formFromSettings, settingsFromForm } from '../src/settings/settingsController';
import { DEFAULT_SETTINGS } from '../src/shell/stores/settingsStore';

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
    expect(saved).not.toHaveProperty('notificationsEnabled');
    expect(saved).not.toHaveProperty('proxyUrl');
  });
});
