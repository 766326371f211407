// The tool set-up dialog's lines and the history drawer's actions, drawn with the toolkit.
import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { App as AntApp } from 'antd';
import { beforeEach, describe, expect, it } from 'vitest';
import History from '../src/downloads/History';
import ToolSetupDialog, { toolStatusLine } from '../src/settings/ToolSetupDialog';
import { useHistoryStore } from '../src/shell/stores/historyStore';
import { ToolBootstrap, watchToolNotices, type BootstrapSnapshot, type ToolStatus } from '../src/shell/toolBootstrap';
import type { DownloadItem, ToolRecord } from '../src/shell/types';
import { t } from '../src/i18n/locale';

describe('set-up dialog', () => {
  it.each<[ToolStatus, string]>([
    [{ state: 'ready', source: 'system', version: '7.1' }, 'ready (system 7.1)'],
    [{ state: 'ready', source: 'custom', version: '2024.12.06' }, 'ready (custom 2024.12.06)'],
    [{ state: 'ready', source: 'custom', version: '' }, 'ready (custom)'],
    [{ state: 'ready', source: 'managed', version: '2025.01.01' }, 'ready 2025.01.01'],
    [{ state: 'ready', source: 'managed', version: '' }, 'ready'],
    [{ state: 'ready', source: 'managed' }, 'ready'],
    [{ state: 'in-progress' }, 'checking ffmpeg…'],
    [{ state: 'error', error: 'x' }, 'failed'],
    [{ state: 'pending' }, 'pending'],
  ])('status line for %o is "%s"', (status, line) => {
    expect(toolStatusLine('ffmpeg', status, t)).toBe(line);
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

  it("shows the back end's notice under its tool, and only there", async () => {
    const notice = 'The yt-dlp path in Settings is not a program; using the managed copy';
    const snapshot: BootstrapSnapshot = {
      tools: {
        'yt-dlp': { state: 'ready', source: 'managed', version: '2025.01.01', notice },
        deno: { state: 'in-progress' },
        ffmpeg: { state: 'pending' },
      },
      overall: 'in-progress',
      coreReady: true,
    };
    render(
      <AntApp>
        <ToolSetupDialog open snapshot={snapshot} onRetry={() => undefined} />
      </AntApp>,
    );
    await screen.findByRole('dialog', undefined, { timeout: 20_000 });
    const notes = screen.getAllByRole('note');
    expect(notes).toHaveLength(1);
    expect(notes[0]).toHaveTextContent(notice);
    expect(notes[0].closest('.lk-setup-tool')).toHaveAttribute('data-tool', 'yt-dlp');
  });
});

describe('tool bootstrap notices', () => {
  it('a custom yt-dlp record keeps its source; a notice is kept (trimmed) and told once, an empty one not at all', async () => {
    const record = (source: string, notice?: unknown) => async () => ({ installed: true, source, version: '1.0', path: '/x', notice }) as ToolRecord;
    const boot = new ToolBootstrap({
      'yt-dlp': record('custom', '  The yt-dlp path in Settings is not a program; using the system copy '),
      deno: record('managed', ''),
      ffmpeg: record('system', null),
    });
    const told: string[] = [];
    const stop = watchToolNotices(boot, (t) => told.push(t));
    await boot.start();
    await boot.retry();
    stop();
    const tools = boot.snapshot().tools;
    expect(tools['yt-dlp']).toEqual({ state: 'ready', source: 'custom', version: '1.0', notice: 'The yt-dlp path in Settings is not a program; using the system copy' });
    expect(tools.deno).not.toHaveProperty('notice');
    expect(tools.ffmpeg).not.toHaveProperty('notice');
    expect(told).toEqual(['The yt-dlp path in Settings is not a program; using the system copy']);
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
