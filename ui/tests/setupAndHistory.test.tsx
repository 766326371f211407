// The tool set-up dialog's lines and the history drawer's actions, drawn with the toolkit.
import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { App as AntApp } from 'antd';
import { beforeEach, describe, expect, it } from 'vitest';
import History from '../src/downloads/History';
import ToolSetupDialog, { toolStatusLine } from '../src/settings/ToolSetupDialog';
import { useHistoryStore } from '../src/shell/stores/historyStore';
import type { BootstrapSnapshot, ToolStatus } from '../src/shell/toolBootstrap';
import type { DownloadItem } from '../src/shell/types';

describe('set-up dialog', () => {
  it.each<[ToolStatus, string]>([
    [{ state: 'ready', source: 'system', version: '7.1' }, 'ready (system 7.1)'],
    [{ state: 'ready', source: 'managed', version: '2025.01.01' }, 'ready 2025.01.01'],
    [{ state: 'ready', source: 'managed', version: '' }, 'ready'],
    [{ state: 'ready', source: 'managed' }, 'ready'],
    [{ state: 'in-progress' }, 'checking ffmpeg…'],
    [{ state: 'error', error: 'x' }, 'failed'],
    [{ state: 'pending' }, 'pending'],
  ])('status line for %o is "%s"', (status, line) => {
    expect(toolStatusLine('ffmpeg', status)).toBe(line);
  });

  it('heading, percentage of ready tools, and the error box with Retry', async () => {
    const snapshot: BootstrapSnapshot = {
      tools: {
        'yt-dlp': { state: 'ready', source: 'managed', version: '2025.01.01' },
        deno: { state: 'error', error: 'Could not create app_data_dir' },
        ffmpeg: { state: 'pending' },
      },
      overall: 'error',
      coreReady: true,
    };
    let retried = 0;
    render(
      <AntApp>
        <ToolSetupDialog open snapshot={snapshot} onRetry={() => retried++} />
      </AntApp>,
    );
    const dialog = await screen.findByRole('dialog', undefined, { timeout: 20_000 });
    expect(dialog).toHaveAccessibleName('Setting up Larkspur');
    expect(screen.getByText('Larkspur verifies required tools on launch. Missing tools are installed automatically.')).toBeInTheDocument();
    expect(screen.getByText('33%')).toBeInTheDocument();
    expect(screen.getByText('Setup failed')).toBeInTheDocument();
    expect(document.querySelector('.lk-setup-errors')).toHaveTextContent('deno: Could not create app_data_dir');
    fireEvent.click(screen.getByRole('button', { name: 'Retry' }));
    expect(retried).toBe(1);
  });
});

const entry = (id: string): DownloadItem => ({
  id,
  url: `https://www.youtube.com/watch?v=${id}`,
  title: `Song ${id}`,
  format: 'mp3',
  quality: 'best',
  status: 'completed',
  progress: 100,
  createdAt: new Date(),
  completedAt: new Date(),
});

describe('history', { timeout: 120_000 }, () => {
  beforeEach(() => useHistoryStore.setState({ history: [entry('a'), entry('b')] }));

  const renderHistory = () =>
    render(
      <AntApp>
        <History />
      </AntApp>,
    );

  it('removes one entry; Clear All asks first and empties the list; then the empty state', async () => {
    renderHistory();
    expect(screen.getByText('2 items')).toBeInTheDocument();
    fireEvent.click(screen.getAllByRole('button', { name: 'Remove from history' })[0]);
    expect(useHistoryStore.getState().history.map((h) => h.id)).toEqual(['b']);
    expect(screen.getByText('1 item')).toBeInTheDocument();

    fireEvent.click(screen.getByRole('button', { name: /Clear All/ }));
    expect(await screen.findByText('Clear all history?', undefined, { timeout: 20_000 })).toBeInTheDocument();
    expect(useHistoryStore.getState().history).toHaveLength(1); // nothing cleared before the answer
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(useHistoryStore.getState().history).toHaveLength(1);

    fireEvent.click(screen.getByRole('button', { name: /Clear All/ }));
    const confirm = await screen.findAllByRole('button', { name: 'Clear' });
    act(() => fireEvent.click(confirm.at(-1)!));
    await waitFor(() => expect(useHistoryStore.getState().history).toEqual([]));
    expect(await screen.findByText('No downloads yet')).toBeInTheDocument();
  });
});
