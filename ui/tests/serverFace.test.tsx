// A server's page: where it learns its face, the folder picker it has instead of a native dialog,
// and "Save to device" instead of "Open Folder".
import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { App as AntApp } from 'antd';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { DownloadAction } from '../src/downloads/DownloadAction';
import { MainView } from '../src/downloads/MainView';
import { FolderPickerDialog } from '../src/server/FolderPicker';
import { pickServerFolder, relativeInside, useFolderRequest } from '../src/server/folderRequest';
import { chooseServerDownloadFolder } from '../src/server/serverFolder';
import FolderPicker from '../src/server/FolderPicker';
import { replaceTransport, type FolderListing } from '../src/shell/bridge';
import { learnFace, useFaceStore } from '../src/shell/face';
import { useDownloadStore } from '../src/shell/stores/downloadStore';
import { useSettingsStore } from '../src/shell/stores/settingsStore';
import { addRow, page, recordMessages, resetDownloads } from './helpers';

beforeEach(() => {
  useFaceStore.setState({ face: 'window', known: false });
  resetDownloads();
});

describe('the face the page learns', () => {
  it.each([
    ['a server', async () => 'server', 'server', true],
    ['the dev host', async () => 'devhost', 'devhost', true],
    ['the window', async () => 'window', 'window', true],
    ['an answer it does not know', async () => 'kiosk', 'window', true],
    ['an older back end without the question', async () => Promise.reject('command `shell.face` not found'), 'window', true],
    ['no answer yet: the connection dropped', async () => Promise.reject('The connection to Larkspur was lost before it answered; try again'), 'window', false],
  ])('%s', async (_, ask, face, known) => {
    await expect(learnFace(ask)).resolves.toBe(face);
    expect(useFaceStore.getState()).toEqual({ face, known });
  });

  it('is asked once it has an answer, and again while it has none', async () => {
    const ask = vi.fn().mockRejectedValueOnce('Not connected to Larkspur: still reconnecting; try again in a moment').mockResolvedValue('server');
    await learnFace(ask);
    await learnFace(ask);
    await learnFace(ask);
    expect(ask).toHaveBeenCalledTimes(2);
    expect(useFaceStore.getState().face).toBe('server');
  });
});

// A downloads folder on the server: /srv/media with Music/{Rock,Jazz} and Podcasts.
const TREE: Record<string, string[]> = { '': ['Music', 'Podcasts'], Music: ['Jazz', 'Rock'], 'Music/Rock': [], 'Music/Jazz': [], Podcasts: [] };
const REFUSED = 'No such folder in the downloads folder';

function fakeLister() {
  const asked: string[] = [];
  const list = vi.fn(async (path: string): Promise<FolderListing> => {
    asked.push(path);
    if (!(path in TREE)) throw REFUSED;
    return { root: '/srv/media', path, absolute: path ? `/srv/media/${path}` : '/srv/media', folders: TREE[path] };
  });
  return { list, asked };
}

function renderPicker(start: string) {
  const { list, asked } = fakeLister();
  const done = vi.fn();
  render(
    <AntApp>
      <FolderPickerDialog start={start} list={list} onDone={done} />
    </AntApp>,
  );
  return { list, asked, done };
}

const subfolders = () =>
  within(screen.getByRole('list', { name: 'Subfolders' }))
    .queryAllByRole('button')
    .map((b) => b.textContent?.trim());

describe('the folder picker of a server', () => {
  it.each([
    ['the root itself', '/srv/media', '/srv/media/', ''],
    ['a folder inside', '/srv/media', '/srv/media/Music/Rock', 'Music/Rock'],
    ['a root given with a slash', '/srv/media/', '/srv/media/Music', 'Music'],
    ['a neighbour whose name starts alike', '/srv/media', '/srv/media-old/Music', null],
    ['a folder elsewhere', '/srv/media', '/home/me/Music', null],
    ['nothing', '/srv/media', '', null],
  ])('where it starts: %s', (_, root, folder, expected) => {
    expect(relativeInside(root, folder)).toBe(expected);
  });

  it('starts in the current folder, goes in and up, and answers the chosen folder', async () => {
    const { done } = renderPicker('/srv/media/Music');
    await waitFor(() => expect(subfolders()).toEqual(['Jazz', 'Rock']));
    fireEvent.click(screen.getByRole('button', { name: /Rock/ }));
    await waitFor(() => expect(screen.getByText('No folders here')).toBeInTheDocument());
    expect(screen.getByTitle('/srv/media/Music/Rock')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Up one folder' }));
    await waitFor(() => expect(subfolders()).toEqual(['Jazz', 'Rock']));
    fireEvent.click(screen.getByRole('button', { name: 'Up one folder' }));
    await waitFor(() => expect(subfolders()).toEqual(['Music', 'Podcasts']));
    expect(screen.getByRole('button', { name: 'Up one folder' })).toBeDisabled();
    fireEvent.click(screen.getByRole('button', { name: /Podcasts/ }));
    await waitFor(() => expect(screen.getByTitle('/srv/media/Podcasts')).toBeInTheDocument());
    fireEvent.click(screen.getByRole('button', { name: 'Use this folder' }));
    await waitFor(() => expect(done).toHaveBeenCalledWith('/srv/media/Podcasts'));
  });

  it('a start folder outside the downloads folder, or gone, opens the downloads folder; cancel answers nothing', async () => {
    for (const start of ['/etc', '/srv/media/Music/Gone']) {
      const { asked, done } = renderPicker(start);
      await waitFor(() => expect(subfolders()).toEqual(['Music', 'Podcasts']));
      expect(asked).toEqual(start === '/etc' ? [''] : ['', 'Music/Gone', '']);
      fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
      await waitFor(() => expect(done).toHaveBeenCalledWith(null));
      document.body.innerHTML = '';
    }
  });

  it("a refusal while browsing is shown, and the listing stays where it was", async () => {
    const { list } = renderPicker('');
    await waitFor(() => expect(subfolders()).toEqual(['Music', 'Podcasts']));
    list.mockRejectedValueOnce(REFUSED);
    fireEvent.click(screen.getByRole('button', { name: /Music/ }));
    expect(await screen.findByRole('alert')).toHaveTextContent(REFUSED);
    expect(subfolders()).toEqual(['Music', 'Podcasts']);
  });

  it('the main view\'s folder tag: the chosen folder is saved; a refused save puts the old one back', async () => {
    const shown = recordMessages();
    useSettingsStore.setState({ downloadPath: '/srv/media' });
    const saved: unknown[] = [];
    let refuse = false;
    replaceTransport({
      kind: 'custom',
      async call(cmd, args) {
        if (cmd !== 'save_settings') return null;
        if (refuse) throw 'The download folder must be inside the server\'s downloads folder';
        saved.push((args as { settings: { downloadPath: string } }).settings.downloadPath);
        return null;
      },
    });
    await chooseServerDownloadFolder(page.settings, async () => '/srv/media/Music');
    expect(saved).toEqual(['/srv/media/Music']);
    expect(useSettingsStore.getState().downloadPath).toBe('/srv/media/Music');
    refuse = true;
    await chooseServerDownloadFolder(page.settings, async () => '/srv/media/Podcasts');
    expect(useSettingsStore.getState().downloadPath).toBe('/srv/media/Music');
    expect(shown.map((m) => [m.type, m.content])).toEqual([
      ['success', 'Folder updated'],
      ['error', "Failed to select folder: The download folder must be inside the server's downloads folder"],
    ]);
    // Closing the picker changes nothing and saves nothing.
    refuse = false;
    await chooseServerDownloadFolder(page.settings, async () => null);
    expect(saved).toEqual(['/srv/media/Music']);
  });

  it('a request opens the dialog; a second request ends the first as closed', async () => {
    replaceTransport({
      kind: 'custom',
      async call(cmd, args) {
        if (cmd !== 'list_folders') return null;
        const path = (args as { path?: string }).path ?? '';
        return { root: '/srv/media', path, absolute: `/srv/media${path ? '/' + path : ''}`, folders: TREE[path] };
      },
    });
    render(
      <AntApp>
        <FolderPicker />
      </AntApp>,
    );
    let first: Promise<string | null> = Promise.resolve(null);
    act(() => {
      first = pickServerFolder('/srv/media');
    });
    let second: Promise<string | null> = Promise.resolve(null);
    act(() => {
      second = pickServerFolder('/srv/media/Music');
    });
    await expect(first).resolves.toBeNull();
    await waitFor(() => expect(subfolders()).toEqual(['Jazz', 'Rock']));
    fireEvent.click(screen.getByRole('button', { name: 'Use this folder' }));
    await expect(second).resolves.toBe('/srv/media/Music');
    expect(useFolderRequest.getState().request).toBeNull();
  });
});

describe('a finished row', () => {
  const video = { id: 'v1', title: 'Song', url: 'https://www.youtube.com/watch?v=v1' };
  function finished(status: 'completed' | 'skipped') {
    addRow({ id: 'dl/1 é', url: video.url, title: 'Song', format: 'mp3', quality: 'best', status, filePath: '/srv/media/Song.mp3' });
    return render(<DownloadAction video={video} selectedFormat="mp3" disabled={false} loading={false} onDownload={() => undefined} />);
  }

  it.each([
    ['window', 'completed', ['Open', 'Show in folder'], null],
    ['devhost', 'completed', ['Open', 'Show in folder'], null],
    ['server', 'completed', ['Save to device'], '/files/dl%2F1%20%C3%A9'],
    ['window', 'skipped', ['Show in folder'], null],
    ['server', 'skipped', [], null],
  ] as const)('in the %s, a %s row offers %j', (face, status, labels, href) => {
    useFaceStore.setState({ face, known: true });
    const { container } = finished(status);
    const action = container.querySelector(`[data-status="${status}"]`)!;
    const offered = [...action.querySelectorAll('.ant-btn')].map((b) => b.textContent?.trim()).filter(Boolean);
    expect(offered).toEqual(labels);
    const save = container.querySelector('a.lk-save-device');
    expect(save !== null).toBe(labels.includes('Save to device' as never));
    if (href) {
      expect(save).toHaveAttribute('href', href);
      expect(save).toHaveAttribute('download');
    }
  });
});

describe('Clear finished', () => {
  it.each([
    // The failed one is forgotten by the back end everywhere (it would come back with the queue).
    ['window', [['remove_download', { downloadId: 'bad', deleteFiles: true }]]],
    // Every browser of a server shares the queue: cleared here, it stays cleared at the next visit.
    [
      'server',
      [
        ['remove_download', { downloadId: 'bad', deleteFiles: true }],
        ['remove_download', { downloadId: 'fin', deleteFiles: false }],
      ],
    ],
  ] as const)('in the %s', async (face, removed) => {
    useFaceStore.setState({ face, known: true });
    useSettingsStore.setState({ downloadPath: '/srv/media' });
    const calls: unknown[] = [];
    replaceTransport({ kind: 'custom', call: async (cmd, args) => void calls.push([cmd, args]) });
    addRow({ id: 'fin', url: 'https://www.youtube.com/watch?v=fin', title: 'Done', format: 'mp3', quality: 'best', status: 'completed' });
    addRow({ id: 'run', url: 'https://www.youtube.com/watch?v=run', title: 'Running', format: 'mp3', quality: 'best', status: 'downloading' });
    addRow({ id: 'bad', url: 'https://www.youtube.com/watch?v=bad', title: 'Broken', format: 'mp3', quality: 'best', status: 'failed', error: 'boom' });
    render(
      <AntApp>
        <MainView enabled />
      </AntApp>,
    );
    fireEvent.click(screen.getByRole('button', { name: 'Clear finished (2)' }));
    await waitFor(() => expect(useDownloadStore.getState().downloadOrder).toEqual(['run']));
    expect(calls.filter((c) => (c as [string])[0] === 'remove_download')).toEqual(removed);
  });
});
