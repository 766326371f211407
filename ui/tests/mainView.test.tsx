// The main view rendered with a fake back end: what a user sees from a paste to a finished row.
import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { App as AntApp } from 'antd';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { MainView } from '../src/downloads/MainView';
import { ControllersContext, createControllers } from '../src/shell/pageControllers';
import { DownloadEvents } from '../src/shell/services';
import { makeDownloadEventHandlers } from '../src/downloads/eventHandlers';
import { ProgressBatcher } from '../src/downloads/progressBatcher';
import { emitLocal, replaceTransport } from '../src/shell/bridge';
import { useDownloadStore } from '../src/shell/stores/downloadStore';
import { useSettingsStore } from '../src/shell/stores/settingsStore';
import { AppLayout } from '../src/shell/AppLayout';
import type { DownloadItem } from '../src/shell/types';
import { addRow, applyProgress, page, recordMessages, resetDownloads, showResults } from './helpers';
import { resetAnnouncements, useAnnouncement } from '../src/shell/announce';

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
  resetAnnouncements();
  calls = [];
  resetDownloads();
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
      // the back end keeps every download it was asked to start
      if (cmd === 'get_downloads') return calls.filter((c) => c.cmd === 'start_download').map((c) => ({ id: c.args.downloadId, status: 'failed' }));
      if (cmd === 'search_youtube') return [];
      if (cmd === 'shell.app_version') return '1.0.0';
      return null;
    },
  });
  const batcher = new ProgressBatcher((p) => applyProgress(p));
  await DownloadEvents.initializeAllListeners(makeDownloadEventHandlers(page, batcher));
});

afterEach(() => DownloadEvents.cleanup());

const renderView = (enabled = true) =>
  render(
    <AntApp>
      <MainView enabled={enabled} />
    </AntApp>,
  );

/** The view with one set of controllers for all its parts, as the page gives them. */
const renderShared = () =>
  render(
    <AntApp>
      <ControllersContext.Provider value={createControllers()}>
        <MainView enabled />
      </ControllersContext.Provider>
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
    expect(screen.getByText('Downloads (1)')).toBeInTheDocument();
    const id = calls.find((c) => c.cmd === 'start_download')!.args.downloadId as string;
    expect(calls.find((c) => c.cmd === 'start_download')!.args).toMatchObject({ url: LINK, format: 'mp3', outputPath: '/music', title: 'Around the World' });
    // queued until the back end starts it: no bar, no 0 %
    expect(await screen.findByText('Queued · 1')).toBeInTheDocument();
    expect(screen.queryByRole('progressbar')).toBeNull();
    act(() => emitLocal('download_started', { id }));
    await waitFor(() => expect(container.querySelector('.lk-queue-row[data-status="downloading"]')).not.toBeNull());

    act(() => emitLocal('download_progress', { id, progress: 41.6, speed: '1.2MiB/s', eta: '00:03', downloaded_bytes: 0, total_bytes: 0, stage: 'downloading' }));
    const bar = await screen.findByRole('progressbar', { name: 'Downloading Around the World' });
    await waitFor(() => expect(bar).toHaveAttribute('aria-valuenow', '42'));
    expect(within(bar).getByText('42%')).toBeInTheDocument();
    expect(within(bar).getByText('1.2MiB/s')).toBeInTheDocument();

    act(() => emitLocal('download_progress', { id, progress: 100, speed: '', eta: '', downloaded_bytes: 0, total_bytes: 0, stage: 'converting' }));
    expect(await screen.findByText('Converting…')).toBeInTheDocument();

    act(() => emitLocal('download_complete', { id, path: '/music/Around the World.mp3', filename: 'Around the World.mp3' }));
    await waitFor(() => expect(container.querySelector('.lk-queue-row[data-status="completed"]')).not.toBeNull());
    expect(screen.getByText('Done')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Open Around the World' })).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Show Around the World in folder' })).toBeInTheDocument();
    expect(screen.getByText('Clear finished (1)')).toBeInTheDocument();
    expect(screen.getByText('MP3')).toBeInTheDocument();
  });

  it('a cancelled row says so and offers Retry (with the format chosen now) and Remove', async () => {
    const { container } = renderShared();
    pasteText(LINK);
    await waitFor(() => expect(container.querySelector('.lk-queue-row')).not.toBeNull());
    const id = calls.find((c) => c.cmd === 'start_download')!.args.downloadId as string;
    act(() => useSettingsStore.setState({ defaultAudioFormat: 'opus' }));
    act(() => emitLocal('download_cancelled', { id }));
    expect(await screen.findByText('Cancelled')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Remove Around the World from the list' })).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Retry Around the World' }));
    await waitFor(() => expect(calls.filter((c) => c.cmd === 'start_download')).toHaveLength(2));
    expect(calls.filter((c) => c.cmd === 'start_download')[1].args).toMatchObject({ url: LINK, format: 'opus' });
  });

  it("a failed row's Retry runs the same download again (resume_download), not a new one", async () => {
    const { container } = renderShared();
    pasteText(LINK);
    await waitFor(() => expect(container.querySelector('.lk-queue-row')).not.toBeNull());
    const id = calls.find((c) => c.cmd === 'start_download')!.args.downloadId as string;
    act(() => emitLocal('download_error', { id, error: 'HTTP Error 404', errorKind: 'unavailable', errorHint: 'The video is gone.' }));
    fireEvent.click(await screen.findByRole('button', { name: 'Retry Around the World' }));
    await waitFor(() => expect(calls.filter((c) => c.cmd === 'resume_download').map((c) => c.args.downloadId)).toEqual([id]));
    expect(calls.filter((c) => c.cmd === 'start_download')).toHaveLength(1);
    await waitFor(() => expect(container.querySelector(`.lk-queue-row[data-id="${id}"]`)?.getAttribute('data-status')).toBe('pending'));
  });

  it("a failed row shows its sentence in the row, and Details shows the raw lines; a refused cancel is told", async () => {
    const shown = recordMessages();
    const { container } = renderView();
    pasteText(LINK);
    await waitFor(() => expect(container.querySelector('.lk-queue-row')).not.toBeNull());
    const id = calls.find((c) => c.cmd === 'start_download')!.args.downloadId as string;
    act(() => emitLocal('download_error', { id, error: 'yt-dlp failed (exit 1)\nERROR: [youtube] abc123: Sign in to confirm you are not a bot', errorKind: 'botCheck', errorHint: 'YouTube asked to confirm you are not a bot. Update yt-dlp in Settings, then turn on browser cookies.' }));
    expect(await screen.findByText(/^YouTube asked to confirm you are not a bot/)).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Details for Around the World' }));
    expect(container.querySelector('.lk-failure-raw')?.textContent).toContain('Sign in to confirm');
    expect(screen.getByRole('button', { name: 'Copy details for Around the World' })).toBeInTheDocument();
    // the live region said it once
    await waitFor(() => expect(useAnnouncement.getState().text).toMatch(/Failed: Around the World\. YouTube asked/));

    replaceTransport({ kind: 'custom', call: async () => Promise.reject('Download x is not running') });
    await createControllers().queue.cancel('x', 'Song x');
    expect(shown.at(-1)).toMatchObject({ type: 'error', content: 'Couldn\'t cancel "Song x": Download x is not running', duration: 0 });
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

  it('while disabled a pasted link is kept, not looked up, and queued once enabled; the missing folder tag', async () => {
    useSettingsStore.setState({ downloadPath: '' });
    const view = renderView(false);
    expect(screen.getByText('No download path set')).toBeInTheDocument();
    expect(pasteText(LINK).defaultPrevented).toBe(true);
    expect(pasteText('some words').defaultPrevented).toBe(false);
    expect(calls).toEqual([]);
    act(() => useSettingsStore.setState({ downloadPath: '/music' }));
    view.rerender(
      <AntApp>
        <MainView enabled />
      </AntApp>,
    );
    await waitFor(() => expect(calls.filter((c) => c.cmd === 'start_download')).toHaveLength(1));
  });

  it('Escape clears the results unless a drawer is open', async () => {
    render(
      <AntApp>
        <AppLayout>
          <MainView enabled />
        </AppLayout>
      </AntApp>,
    );
    act(() => showResults([{ id: 'x', title: 'Result X', url: 'https://www.youtube.com/watch?v=x' }]));
    expect(screen.getByText('Search results (1)')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'History' }));
    await waitFor(() => expect(document.querySelector('.ant-drawer-open')).not.toBeNull());
    fireEvent.keyDown(document, { key: 'Escape' });
    expect(useDownloadStore.getState().searchResults).toHaveLength(1);
    // the drawer may take that Escape for itself; otherwise close it with its button
    const close = document.querySelector('.ant-drawer-open .ant-drawer-close');
    if (close) fireEvent.click(close);
    await waitFor(() => expect(document.querySelector('.ant-drawer-open')).toBeNull());
    fireEvent.keyDown(document, { key: 'Escape' });
    expect(useDownloadStore.getState().searchResults).toHaveLength(0);
  });

  it("the header's active-downloads button brings the queue into view and focuses its heading", async () => {
    const scrolled: Array<{ el: Element; opts: unknown }> = [];
    // jsdom lays nothing out and has no scrollIntoView; record who is asked to scroll.
    const had = Object.getOwnPropertyDescriptor(Element.prototype, 'scrollIntoView');
    Element.prototype.scrollIntoView = function (this: Element, opts?: unknown) {
      scrolled.push({ el: this, opts });
    };
    try {
      addRow({ id: 'run', url: 'https://www.youtube.com/watch?v=run', title: 'Song run', format: 'mp3', quality: 'best', status: 'downloading', progress: 10 });
      render(
        <AntApp>
          <AppLayout>
            <MainView enabled />
          </AppLayout>
        </AntApp>,
      );
      const button = await screen.findByRole('button', { name: '1 downloading' });
      expect(scrolled).toHaveLength(0);
      fireEvent.click(button);
      expect(scrolled).toHaveLength(1);
      expect(scrolled[0].el).toHaveClass('lk-section-queue');
      expect(scrolled[0].el).toHaveTextContent('Song run');
      expect(document.activeElement).toHaveClass('lk-section-toggle');
      expect(scrolled[0].el).toContainElement(document.activeElement as HTMLElement);
    } finally {
      if (had) Object.defineProperty(Element.prototype, 'scrollIntoView', had);
      else delete (Element.prototype as { scrollIntoView?: unknown }).scrollIntoView;
    }
  });

  it('while not enabled every control is disabled except Cancel', async () => {
    const add = (id: string, status: DownloadItem['status'], extra: Partial<DownloadItem> = {}) =>
      addRow({ id, url: `https://www.youtube.com/watch?v=${id}`, title: `Song ${id}`, format: 'mp3', quality: 'best', status, ...extra });
    add('run', 'downloading', { progress: 10 });
    add('done', 'completed', { filePath: '/music/done.mp3' });
    add('bad', 'failed', { error: 'boom' });
    showResults([{ id: 'r1', title: 'Result one', url: 'https://www.youtube.com/watch?v=r1' }]);
    renderView(false);

    const folder = screen.getByRole('button', { name: /Open download folder/ });
    expect(folder).toHaveAttribute('aria-disabled', 'true');
    fireEvent.click(folder);
    fireEvent.keyDown(folder, { key: 'Enter' });
    for (const name of [/^(clear )?Clear$/, /Clear finished/, /^Remove Song \w+ from the list$/, 'Open Song done', 'Show Song done in folder', /Retry/, /Download MP3/, /Clear search results/]) {
      expect(screen.queryAllByRole('button', { name }).length).toBeGreaterThan(0);
      for (const b of screen.getAllByRole('button', { name })) expect(b).toBeDisabled();
    }
    for (const toggle of [screen.getByText('Downloads (3)'), screen.getByText('Search results (1)')]) {
      const button = toggle.closest('[role="button"]')!;
      expect(button).toHaveAttribute('aria-disabled', 'true');
      fireEvent.click(button);
      expect(button).toHaveAttribute('aria-expanded', 'true');
    }
    expect(calls.filter((c) => c.cmd === 'open_folder')).toEqual([]);

    expect(screen.getByRole('button', { name: 'Cancel all' })).toBeEnabled();
    const cancel = screen.getByRole('button', { name: 'Cancel Song run' });
    expect(cancel).toBeEnabled();
    fireEvent.click(cancel);
    await waitFor(() => expect(calls).toContainEqual({ cmd: 'cancel_download', args: { downloadId: 'run' } }));
  });

  it('keyboard: the folder tag is a button that opens the folder on Enter and Space; the input has a label', async () => {
    renderView();
    const folder = screen.getByRole('button', { name: 'Open download folder /music' });
    expect(folder).toHaveAttribute('tabindex', '0');
    fireEvent.keyDown(folder, { key: 'Enter' });
    fireEvent.keyDown(folder, { key: ' ' });
    await waitFor(() => expect(calls.filter((c) => c.cmd === 'open_folder')).toHaveLength(2));
    expect(calls.find((c) => c.cmd === 'open_folder')!.args).toEqual({ path: '/music' });
    expect(screen.getByRole('textbox', { name: 'YouTube link or song name' })).toBe(screen.getByPlaceholderText(/Paste a YouTube URL/));
  });

  it('result rows keep their element (and thumbnail) when an earlier result moves to the queue', () => {
    const results = ['a1', 'b2', 'c3'].map((id) => ({ id, title: `Song ${id}`, url: `https://www.youtube.com/watch?v=${id}`, thumbnail: `https://i.ytimg.com/vi/${id}/mq.jpg` }));
    act(() => showResults(results));
    const { container } = renderView();
    const row = (id: string) => container.querySelector(`.lk-result-row[data-url="https://www.youtube.com/watch?v=${id}"]`);
    const before = { b: row('b2'), c: row('c3'), img: row('c3')!.querySelector('img') };
    act(() => {
      addRow({ id: 'q1', url: results[0].url, title: 'Song a1', format: 'mp3', quality: 'best', status: 'downloading' });
    });
    expect(row('a1')).toBeNull();
    expect(row('b2')).toBe(before.b);
    expect(row('c3')).toBe(before.c);
    expect(row('c3')!.querySelector('img')).toBe(before.img);
  });
});
