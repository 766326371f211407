// The "Watched" view and what the page does with watched playlists and channels: the view's
// states, its buttons, each check's outcome (the queue, the notification) in both languages.
import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { App as AntApp } from 'antd';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { formatUntil } from '../src/downloads/format';
import { switchLanguage } from '../src/i18n/locale';
import type { Settings } from '../src/shell/stores/settingsStore';
import type { SubscriptionRecord } from '../src/shell/types';
import { Watched, checkTimes } from '../src/watched/Watched';
import { WatchedController, newFromText, type SubscriptionApi } from '../src/watched/watchedController';
import { t } from '../src/i18n/locale';
import { deferred, recordMessages } from './helpers';

const NOW = new Date('2026-03-10T12:00:00Z');
const HOUR = 3_600_000;

function record(over: Partial<SubscriptionRecord> = {}): SubscriptionRecord {
  return {
    id: 'sub1',
    url: 'https://www.youtube.com/playlist?list=PL1',
    title: 'Lo-fi beats',
    kind: 'playlist',
    format: 'mp3',
    quality: 'best',
    audioQuality: '320cbr',
    embedThumbnail: true,
    embedMetadata: true,
    squareCover: true,
    outputPath: '/music',
    onlyNew: true,
    titleFilter: null,
    paused: false,
    lastCheck: new Date(NOW.getTime() - 3 * HOUR).toISOString(),
    nextCheck: new Date(NOW.getTime() + 3 * HOUR).toISOString(),
    seen: 12,
    lastError: null,
    ...over,
  };
}

function fakeApi(items: SubscriptionRecord[]): SubscriptionApi & { [K in keyof SubscriptionApi]: ReturnType<typeof vi.fn> } {
  return {
    add: vi.fn(async (a) => record({ id: 'new', url: a.url, title: 'Added', outputPath: a.outputPath, format: a.format })),
    list: vi.fn(async () => items.map((s) => ({ ...s }))),
    update: vi.fn(async (a) => ({ ...items.find((s) => s.id === a.id)!, ...a, titleFilter: a.titleFilter ?? null })),
    remove: vi.fn(async () => null),
    check: vi.fn(async () => ({ newCount: 0 })),
  } as never;
}

const SETTINGS = { downloadPath: '/music', preferredFormat: 'mp3', defaultAudioFormat: 'opus', preferredQuality: 'best' } as Settings;

function controllerWith(items: SubscriptionRecord[], over: Partial<ConstructorParameters<typeof WatchedController>[0]> = {}) {
  const api = fakeApi(items);
  const refreshQueue = vi.fn();
  const controller = new WatchedController({ api, settings: () => SETTINGS, refreshQueue, ...over });
  return { api, refreshQueue, controller };
}

function draw(controller: WatchedController) {
  return render(
    <AntApp>
      <Watched controller={controller} chooseFolder={async () => '/elsewhere'} />
    </AntApp>,
  );
}

beforeEach(() => {
  vi.useFakeTimers({ now: NOW, toFake: ['Date'] });
});
afterEach(async () => {
  vi.useRealTimers();
  await switchLanguage('en');
});

describe('the Watched view', () => {
  it('says so when nothing is watched', async () => {
    const { controller } = controllerWith([]);
    draw(controller);
    expect(await screen.findByText(/Nothing watched yet/)).toBeTruthy();
    expect(document.querySelectorAll('.lk-watch-row')).toHaveLength(0);
  });

  it('says why the list could not be read', async () => {
    const { controller, api } = controllerWith([]);
    api.list.mockRejectedValueOnce('The connection to Larkspur was lost');
    draw(controller);
    expect((await screen.findByRole('alert')).textContent).toBe("Couldn't read what is watched: The connection to Larkspur was lost");
    expect(screen.queryByText(/Nothing watched yet/)).toBeNull();
  });

  it('shows each one with its kind, folder, format, filter, ages and failure', async () => {
    const { controller } = controllerWith([
      record(),
      record({ id: 'sub2', title: 'Some channel', kind: 'channel', format: 'mp4', quality: '1080p', outputPath: '/videos', titleFilter: 'remix', paused: true, nextCheck: null, lastError: 'The channel does not exist any more.' }),
      record({ id: 'sub3', title: 'Fresh', lastCheck: null, nextCheck: new Date(NOW.getTime() + 20_000).toISOString(), seen: 1 }),
    ]);
    draw(controller);
    await waitFor(() => expect(document.querySelectorAll('.lk-watch-row')).toHaveLength(3));
    const [first, second, third] = [...document.querySelectorAll<HTMLElement>('.lk-watch-row')];
    expect(first.textContent).toContain('Lo-fi beats');
    expect(first.textContent).toContain('Playlist');
    expect(first.textContent).toContain('Folder: /music');
    expect(first.textContent).toContain('12 videos seen');
    expect(first.querySelector('.lk-watch-times')!.textContent).toBe('Checked 3 hours ago · Next check in 3 hours');
    expect(within(first).queryByRole('alert')).toBeNull();
    expect(within(first).getByRole('button', { name: 'Pause watching Lo-fi beats' })).toBeTruthy();

    expect(second.dataset.paused).toBe('true');
    expect(second.textContent).toContain('Channel');
    expect(second.textContent).toContain('MP4 · 1080p');
    expect(second.textContent).toContain('Only titles matching “remix”');
    expect(second.querySelector('.lk-watch-times')!.textContent).toBe('Checked 3 hours ago · Paused');
    expect(within(second).getByRole('alert').textContent).toBe('Last check failed: The channel does not exist any more.');
    expect(within(second).getByRole('button', { name: 'Resume watching Some channel' })).toBeTruthy();

    expect(third.querySelector('.lk-watch-times')!.textContent).toBe('Not checked yet · Next check any moment now');
    expect(third.textContent).toContain('1 video seen');
  });

  it('tells the ages in Romanian too', async () => {
    await switchLanguage('ro');
    expect(checkTimes(record(), NOW, t)).toEqual(['Verificat acum 3 ore', 'Următoarea verificare peste 3 ore']);
  });

  it('Check now: "Checking…" while it runs, then what it found; the row is read again', async () => {
    const shown = recordMessages();
    const { controller, api } = controllerWith([record()]);
    draw(controller);
    const button = await screen.findByRole('button', { name: 'Check Lo-fi beats now' });
    const answer = deferred<{ newCount: number }>();
    api.check.mockReturnValueOnce(answer.promise);
    fireEvent.click(button);
    expect(api.check).toHaveBeenCalledWith('sub1');
    await waitFor(() => expect(document.querySelector('.lk-watch-times')!.textContent).toBe('Checking…'));
    expect((button as HTMLButtonElement).disabled).toBe(true);
    const listed = api.list.mock.calls.length;
    await act(async () => answer.resolve({ newCount: 3 }));
    await waitFor(() => expect(shown.some((m) => m.content === '3 new from Lo-fi beats')).toBe(true));
    await waitFor(() => expect(api.list.mock.calls.length).toBe(listed + 1));
    expect(document.querySelector('.lk-watch-times')!.textContent).toBe('Checked 3 hours ago · Next check in 3 hours');

    api.check.mockRejectedValueOnce('Failed to list the playlist: HTTP Error 404');
    fireEvent.click(button);
    await waitFor(() => expect(shown.some((m) => m.type === 'error' && m.content === "Couldn't check Lo-fi beats: HTTP Error 404")).toBe(true));
  });

  it('pause and resume go to the back end; a refusal is told and the row stays as it was', async () => {
    const shown = recordMessages();
    const { controller, api } = controllerWith([record()]);
    draw(controller);
    fireEvent.click(await screen.findByRole('button', { name: 'Pause watching Lo-fi beats' }));
    expect(api.update).toHaveBeenCalledWith({ id: 'sub1', paused: true });
    expect(await screen.findByRole('button', { name: 'Resume watching Lo-fi beats' })).toBeTruthy();
    api.update.mockRejectedValueOnce('No subscription with id sub1');
    fireEvent.click(screen.getByRole('button', { name: 'Resume watching Lo-fi beats' }));
    await waitFor(() => expect(shown.some((m) => m.content === "Couldn't change Lo-fi beats: No subscription with id sub1")).toBe(true));
    expect(screen.getByRole('button', { name: 'Resume watching Lo-fi beats' })).toBeTruthy();
  });

  it('Remove asks first, says the files stay, and the row goes', async () => {
    const shown = recordMessages();
    const { controller, api } = controllerWith([record()]);
    draw(controller);
    fireEvent.click(await screen.findByRole('button', { name: 'Stop watching Lo-fi beats' }));
    expect(await screen.findByText('Files already downloaded stay in their folder.')).toBeTruthy();
    expect(api.remove).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole('button', { name: 'Stop watching' }));
    await waitFor(() => expect(api.remove).toHaveBeenCalledWith('sub1'));
    await waitFor(() => expect(document.querySelectorAll('.lk-watch-row')).toHaveLength(0));
    expect(shown.some((m) => m.content === 'No longer watching Lo-fi beats. Its files stay in their folder.')).toBe(true);
  });

  it('Edit sends the format, folder and filter; a filter the back end refuses keeps the form open', async () => {
    // the form's submission waits on the real clock
    vi.useRealTimers();
    const shown = recordMessages();
    const { controller, api } = controllerWith([record()]);
    draw(controller);
    fireEvent.click(await screen.findByRole('button', { name: 'Edit Lo-fi beats' }));
    const dialog = await screen.findByRole('dialog');
    // (plain selectors: naming every control of a dialog is slow in jsdom)
    const buttonSaying = (text: string) => [...dialog.querySelectorAll('button')].find((b) => b.textContent?.trim() === text)!;
    fireEvent.click(buttonSaying('Browse'));
    await waitFor(() => expect((within(dialog).getByDisplayValue('/elsewhere') as HTMLInputElement).value).toBe('/elsewhere'));
    const filter = within(dialog).getByLabelText('Only titles matching');
    fireEvent.change(filter, { target: { value: '(unclosed' } });
    api.update.mockRejectedValueOnce('The title filter is not a valid regular expression: missing )');
    fireEvent.click(buttonSaying('Save'));
    await waitFor(() => expect(shown.some((m) => m.content === "Couldn't change Lo-fi beats: The title filter is not a valid regular expression: missing )")).toBe(true));
    expect(api.update).toHaveBeenLastCalledWith({ id: 'sub1', format: 'mp3', quality: 'best', audioQuality: '320cbr', outputPath: '/elsewhere', titleFilter: '(unclosed' });
    expect(screen.getByRole('dialog')).toBeTruthy();
    fireEvent.change(filter, { target: { value: '  ' } });
    fireEvent.click(buttonSaying('Save'));
    await waitFor(() => expect(api.update).toHaveBeenLastCalledWith({ id: 'sub1', format: 'mp3', quality: 'best', audioQuality: '320cbr', outputPath: '/elsewhere', titleFilter: null }));
    await waitFor(() => expect(shown.some((m) => m.content === 'Saved: Lo-fi beats')).toBe(true));
  });
});

describe('a check that ended', () => {
  it('new entries: the queue is brought up to date and the user told, once, in the language in use', async () => {
    const { controller, refreshQueue } = controllerWith([record()]);
    await controller.refresh();
    const tell = vi.fn();
    controller.onChecked({ id: 'sub1', title: 'Lo-fi beats', newCount: 3, error: null }, tell);
    expect(refreshQueue).toHaveBeenCalledTimes(1);
    expect(tell).toHaveBeenCalledWith({ title: '3 new from Lo-fi beats', body: 'Added to the download queue' });

    tell.mockClear();
    refreshQueue.mockClear();
    controller.onChecked({ id: 'sub1', title: 'Lo-fi beats', newCount: 0, error: null }, tell);
    expect(refreshQueue).not.toHaveBeenCalled();
    expect(tell).not.toHaveBeenCalled();
  });

  it('an error shows on its row', async () => {
    const { controller, api } = controllerWith([record()]);
    await controller.refresh();
    api.list.mockImplementation(async () => [record({ lastError: 'The playlist is private.' })]);
    controller.onChecked({ id: 'sub1', title: 'Lo-fi beats', newCount: 0, error: 'The playlist is private.' });
    expect(controller.snapshot().items[0].lastError).toBe('The playlist is private.');
  });

  it('a check asked for with "Check now" is told by its own message, not a notification', async () => {
    const { controller, api } = controllerWith([record()]);
    await controller.refresh();
    const answer = deferred<{ newCount: number }>();
    api.check.mockReturnValueOnce(answer.promise);
    const running = controller.checkNow('sub1');
    const tell = vi.fn();
    controller.onChecked({ id: 'sub1', title: 'Lo-fi beats', newCount: 2, error: null }, tell);
    expect(tell).not.toHaveBeenCalled();
    answer.resolve({ newCount: 2 });
    await running;
  });

  it.each([
    ['en', 1, '1 new from Mix'],
    ['en', 3, '3 new from Mix'],
    ['ro', 1, '1 nou din Mix'],
    ['ro', 3, '3 noi din Mix'],
    ['ro', 20, '20 de noi din Mix'],
  ] as const)('%s, %i: "%s"', async (language, count, text) => {
    await switchLanguage(language);
    expect(newFromText(count, 'Mix')).toBe(text);
  });
});

describe('watching from the playlist dialog', () => {
  it('takes the settings’ format, quality and folder; a refusal is told in plain words', async () => {
    const shown = recordMessages();
    const { controller, api } = controllerWith([]);
    const added = await controller.watch('https://www.youtube.com/@lofigirl', 'channel');
    expect(api.add).toHaveBeenCalledWith({ url: 'https://www.youtube.com/@lofigirl', format: 'opus', quality: 'best', outputPath: '/music' });
    expect(added?.id).toBe('new');
    expect(controller.snapshot().items.map((s) => s.id)).toEqual(['new']);
    api.add.mockRejectedValueOnce('Already watching Added');
    expect(await controller.watch('https://www.youtube.com/@lofigirl', 'channel')).toBeNull();
    expect(shown.some((m) => m.type === 'error' && m.content === "Couldn't watch this channel: Already watching Added")).toBe(true);
  });
});

describe('time until the next check', () => {
  it.each([
    [30_000, null],
    [-HOUR, null],
    [5 * 60_000, 'in 5 minutes'],
    [59.6 * 60_000, 'in 1 hour'],
    [3 * HOUR, 'in 3 hours'],
    [30 * HOUR, 'tomorrow'],
    [72 * HOUR, 'in 3 days'],
  ])('%i ms -> %s', (ms, text) => {
    expect(formatUntil(new Date(NOW.getTime() + ms), NOW, 'en')).toBe(text);
  });
  it('nothing for a missing or broken date', () => {
    expect(formatUntil(null, NOW, 'en')).toBeNull();
    expect(formatUntil('not a date', NOW, 'en')).toBeNull();
  });
});
