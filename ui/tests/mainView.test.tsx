// The main view rendered with a fake back end: what a user sees from a paste to a finished row.
import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { App as AntApp } from 'antd';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { MainView } from '../src/downloads/MainView';
import { DownloadEvents } from '../src/shell/services';
import { makeDownloadEventHandlers } from '../src/downloads/eventHandlers';
import { ProgressBatcher } from '../src/downloads/progressBatcher';
import { emitLocal, replaceTransport } from '../src/shell/bridge';
import { useDownloadStore } from '../src/shell/stores/downloadStore';
import { useSettingsStore } from '../src/shell/stores/settingsStore';
import { recordMessages } from './helpers';

const LINK = 'https://www.youtube.com/watch?v=abc123';

function pasteText(text: string, target: Element = document.body) {
  const event = new Event('paste', { bubbles: true, cancelable: true }) as Event & { clipboardData: unknown };
  event.clipboardData = { getData: () => text };
  act(() => {
    target.dispatchEvent(event);
  });
  return event;
}

let calls: Array<{ cmd: string; args: Record<string, unknown> }>;

beforeEach(async () => {
  calls = [];
  useDownloadStore.setState({ downloadsById: {}, downloadOrder: [], downloadIdByUrl: {}, activeDownloads: 0, searchResults: [], currentVideoInfo: null });
  useSettingsStore.setState({ downloadPath: '/music', preferredFormat: 'mp3', defaultAudioFormat: 'mp3' });
  replaceTransport({
    kind: 'custom',
    async call(cmd, args) {
      calls.push({ cmd, args: args as Record<string, unknown> });
      if (cmd === 'get_quick_video_info') {
        await new Promise((r) => setTimeout(r, 20));
        return { id: 'abc123', title: 'Around the World', url: LINK, webpage_url: LINK, thumbnail: '', uploader: 'Daft Punk - Topic' };
      }
      if (cmd === 'start_download') return (args as { downloadId: string }).downloadId;
      if (cmd === 'search_youtube') return [];
      return null;
    },
  });
  const batcher = new ProgressBatcher((p) => useDownloadStore.getState().applyProgressPatches(p));
  await DownloadEvents.initializeAllListeners(makeDownloadEventHandlers(batcher));
});

afterEach(() => DownloadEvents.cleanup());

const renderView = (enabled = true) =>
  render(
    <AntApp>
      <MainView enabled={enabled} />
    </AntApp>,
  );

describe('main view', () => {
  it('paste anywhere: placeholder, queue row with live progress, stage label, completed', async () => {
    recordMessages();
    const { container } = renderView();
    expect(screen.getByText('Paste a YouTube URL or search')).toBeInTheDocument();
    const ev = pasteText(LINK);
    expect(ev.defaultPrevented).toBe(true);
    expect(container.querySelector('.lk-placeholder')).not.toBeNull();
    await waitFor(() => expect(container.querySelector('.lk-queue-row')).not.toBeNull());
    expect(screen.getByText('Descărcări (1)')).toBeInTheDocument();
    const id = calls.find((c) => c.cmd === 'start_download')!.args.downloadId as string;
    expect(calls.find((c) => c.cmd === 'start_download')!.args).toMatchObject({ url: LINK, format: 'mp3', outputPath: '/music', title: 'Around the World' });

    act(() => emitLocal('download_progress', { id, progress: 41.6, speed: '1.2MiB/s', eta: '00:03', downloaded_bytes: 0, total_bytes: 0, stage: 'downloading' }));
    const bar = await screen.findByRole('progressbar', { name: 'Downloading Around the World' });
    await waitFor(() => expect(bar).toHaveAttribute('aria-valuenow', '42'));
    expect(within(bar).getByText('42%')).toBeInTheDocument();
    expect(within(bar).getByText('1.2MiB/s')).toBeInTheDocument();

    act(() => emitLocal('download_progress', { id, progress: 100, speed: '', eta: '', downloaded_bytes: 0, total_bytes: 0, stage: 'converting' }));
    expect(await screen.findByText('Converting…')).toBeInTheDocument();

    act(() => emitLocal('download_complete', { id, path: '/music/Around the World.mp3', filename: 'Around the World.mp3' }));
    await waitFor(() => expect(container.querySelector('.lk-queue-row[data-status="completed"]')).not.toBeNull());
    expect(screen.getByText('Open Folder')).toBeInTheDocument();
    expect(screen.getByText('Clear Completed (1)')).toBeInTheDocument();
    expect(screen.getByText('MP3')).toBeInTheDocument();
  });

  it('cancelled row offers Download again with the format chosen now', async () => {
    const { container } = renderView();
    pasteText(LINK);
    await waitFor(() => expect(container.querySelector('.lk-queue-row')).not.toBeNull());
    const id = calls.find((c) => c.cmd === 'start_download')!.args.downloadId as string;
    act(() => useSettingsStore.setState({ defaultAudioFormat: 'opus' }));
    act(() => emitLocal('download_cancelled', { id }));
    expect(await screen.findByText('Download OPUS')).toBeInTheDocument();
  });

  it('pastes inside other fields are left alone; text is tidied and searched', async () => {
    renderView();
    const other = document.createElement('textarea');
    document.body.appendChild(other);
    expect(pasteText(LINK, other).defaultPrevented).toBe(false);
    other.remove();

    pasteText('1) Track (Lyric Video)');
    await waitFor(() => expect(calls.some((c) => c.cmd === 'search_youtube')).toBe(true));
    expect(calls.find((c) => c.cmd === 'search_youtube')!.args).toEqual({ query: 'Track', limit: 10 });
    expect(screen.getByPlaceholderText(/Paste a YouTube URL/)).toHaveValue('Track');
  });

  it('ignores pastes while disabled and shows the missing folder tag', () => {
    useSettingsStore.setState({ downloadPath: '' });
    renderView(false);
    expect(screen.getByText('No download path set')).toBeInTheDocument();
    expect(pasteText(LINK).defaultPrevented).toBe(false);
    expect(calls).toEqual([]);
  });

  it('Escape clears the results unless a drawer is open', async () => {
    renderView();
    act(() => useDownloadStore.getState().setSearchResults([{ id: 'x', title: 'Result X', url: 'https://www.youtube.com/watch?v=x' }]));
    expect(screen.getByText('Rezultate căutare (1)')).toBeInTheDocument();
    const drawer = document.createElement('div');
    drawer.className = 'ant-drawer ant-drawer-open';
    document.body.appendChild(drawer);
    fireEvent.keyDown(document, { key: 'Escape' });
    expect(useDownloadStore.getState().searchResults).toHaveLength(1);
    drawer.remove();
    fireEvent.keyDown(document, { key: 'Escape' });
    expect(useDownloadStore.getState().searchResults).toHaveLength(0);
    vi.restoreAllMocks();
  });
});
