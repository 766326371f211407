// The guard against words left out of the catalogues: the main view with the header, a queue
// holding every row state, results, a failed row's details, the settings page, the set-up dialog,
// the playlist dialog and the history are drawn with
// every message wrapped in markers; any text or accessible name a user meets that is not inside
// markers (and is not the videos' own titles, channels, paths or numbers) is a literal.
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { App as AntApp } from 'antd';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { MainView } from '../src/downloads/MainView';
import { PSEUDO_CLOSE, PSEUDO_OPEN, setPseudoLocale } from '../src/i18n/locale';
import { AppLayout } from '../src/shell/AppLayout';
import { replaceTransport } from '../src/shell/bridge';
import { useSettingsStore } from '../src/shell/stores/settingsStore';
import type { RowStatus } from '../src/shell/types';
import { addRow, resetDownloads, showResults } from './helpers';
import { formatUploadAge, formatViews } from '../src/downloads/format';
import History from '../src/downloads/History';
import PlaylistModal from '../src/search/PlaylistModal';
import ToolSetupDialog from '../src/settings/ToolSetupDialog';
import { useHistoryStore } from '../src/shell/stores/historyStore';

const STATES: RowStatus[] = ['pending', 'downloading', 'completed', 'skipped', 'failed', 'cancelled', 'paused', 'ready'];

/** Text of the page's own that may stand outside markers: data, numbers, marks and the program's name. */
function exempt(text: string, data: readonly string[]): boolean {
  let rest = text;
  for (const d of [...data].sort((a, b) => b.length - a.length)) rest = rest.split(d).join(' ');
  // numbers, percentages, durations, separators, the format badge and the brand
  rest = rest.replace(/Larkspur|MP3|v?\d[\d.,:%\s]*|[·•()\-–—/#:…%\s]/g, '');
  return rest === '';
}

/** Every piece of text outside markers, in text nodes and in the names and hints of elements. */
function literals(root: HTMLElement, data: readonly string[]): string[] {
  // messages may hold messages: the innermost go first
  const strip = (s: string) => {
    const inner = new RegExp(`${PSEUDO_OPEN}[^${PSEUDO_OPEN}${PSEUDO_CLOSE}]*${PSEUDO_CLOSE}`, 'g');
    for (let prev = ''; prev !== s; ) {
      prev = s;
      s = s.replace(inner, ' ');
    }
    return s;
  };
  const found: string[] = [];
  const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  let whole = '';
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    const el = n.parentElement;
    if (!el || el.closest('svg, style, script, [aria-hidden="true"]')) continue;
    whole += '\u0000' + (n.textContent ?? '');
  }
  // a message may be split over several text nodes: markers are matched over the whole text
  for (const piece of strip(whole).split('\u0000')) if (!exempt(piece, data)) found.push(`text: ${piece.trim()}`);
  for (const el of root.querySelectorAll<HTMLElement>('[aria-label], [title], [placeholder], [data-tip], [alt]')) {
    // icons, and the toolkit's own close buttons (their words come from its locale)
    if (el.closest('svg') || el.classList.contains('anticon') || el.closest('.ant-drawer-close, .ant-modal-close')) continue;
    for (const attr of ['aria-label', 'title', 'placeholder', 'data-tip', 'alt']) {
      const v = el.getAttribute(attr);
      if (v && !exempt(strip(v), data)) found.push(`${attr}: ${v}`);
    }
  }
  return found;
}

describe('every word from the catalogue (pseudo-locale)', () => {
  beforeAll(() => setPseudoLocale(true));
  afterAll(() => setPseudoLocale(false));

  it('main view, header, queue rows of every state, results and settings', async () => {
    resetDownloads();
    replaceTransport({ kind: 'custom', call: async (cmd) => (cmd === 'shell.app_version' ? '1.2.3' : cmd === 'load_settings' ? {} : null) });
    useSettingsStore.setState({ downloadPath: '/music/Larkspur', preferredFormat: 'mp3', defaultAudioFormat: 'mp3' });
    const titles = STATES.map((s) => `Song ${s}`);
    // the formatters' words come from Intl, not the catalogue
    const formatted = [formatViews(1500), formatUploadAge('20240101')].filter((s): s is string => !!s);
    const data = [...titles, ...formatted, '/music/Larkspur', 'Result One', 'Channel One', 'ERROR: yt-dlp said no'];
    const view = render(
      <AntApp>
        <AppLayout>
          <MainView enabled />
        </AppLayout>
      </AntApp>,
    );
    act(() => {
      for (const status of STATES) {
        addRow({
          id: status,
          url: `https://www.youtube.com/watch?v=${status}`,
          title: `Song ${status}`,
          format: 'mp3',
          quality: 'best',
          status,
          progress: status === 'paused' ? 40 : 10,
          ...(status === 'completed' || status === 'skipped' ? { filePath: `/music/Larkspur/Song ${status}.mp3` } : {}),
          ...(status === 'failed' ? { error: 'ERROR: yt-dlp said no', errorKind: 'network' as const } : {}),
          ...(status === 'downloading' ? { stage: 'converting' } : {}),
        });
      }
      showResults([{ id: 'r1', title: 'Result One', uploader: 'Channel One', url: 'https://www.youtube.com/watch?v=r1', view_count: 1500, upload_date: '20240101', duration: 185 }]);
    });
    fireEvent.click(view.getByRole('button', { name: /Details/ }));
    expect(literals(document.body, data)).toEqual([]);

    fireEvent.click(view.getAllByRole('button', { name: /Settings/ })[0]);
    await waitFor(() => expect(document.querySelector('.lk-settings .ant-select')).not.toBeNull(), { timeout: 10000 });
    await waitFor(() => expect(document.querySelector('.ant-drawer-open')).not.toBeNull());
    expect(literals(document.body, [...data, 'http://proxy.example.com:8080', '1', '2', '3', '5', '10', 'MP3', 'M4A', 'Opus', '320 CBR', 'VBR', 'Chrome'])).toEqual([]);
  });

  it('the set-up dialog that failed, the playlist dialog and the history', async () => {
    cleanup();
    const tools = ['yt-dlp', 'deno', 'ffmpeg', '2025.01.01'];
    render(
      <AntApp>
        <ToolSetupDialog
          open
          snapshot={{
            tools: { 'yt-dlp': { state: 'ready', source: 'managed', version: '2025.01.01' }, deno: { state: 'error', error: 'ERROR: no space' }, ffmpeg: { state: 'pending' } },
            overall: 'error',
            coreReady: true,
          }}
          onRetry={() => undefined}
        />
      </AntApp>,
    );
    await screen.findByRole('dialog', undefined, { timeout: 20_000 });
    expect(literals(document.body, [...tools, 'ERROR: no space'])).toEqual([]);
    cleanup();

    const entries = ['One', 'Two', 'Three'].map((t, i) => ({ id: `v${i}`, title: `Entry ${t}`, uploader: 'Channel One', url: `https://www.youtube.com/watch?v=v${i}`, duration: 61 + i }));
    render(
      <AntApp>
        <PlaylistModal
          open
          loading={false}
          playlist={{ id: 'PL1', title: 'Mix One', uploader: 'Channel One', entries }}
          selected={new Set(['v0', 'v2'])}
          onSelectionChange={() => undefined}
          onClose={() => undefined}
          onDownloadSelected={() => undefined}
        />
      </AntApp>,
    );
    await screen.findByRole('dialog', undefined, { timeout: 20_000 });
    expect(literals(document.body, ['Mix One', 'Channel One', ...entries.map((e) => e.title)])).toEqual([]);
    cleanup();

    const done = (id: string, status: RowStatus) => ({ id, url: `https://www.youtube.com/watch?v=${id}`, title: `Song ${id}`, format: 'mp3', quality: 'best', status, progress: 100, createdAt: new Date(), completedAt: new Date(), filePath: `/music/Song ${id}.mp3` });
    useHistoryStore.setState({ history: [done('h1', 'completed'), done('h2', 'skipped')] });
    render(
      <AntApp>
        <History />
      </AntApp>,
    );
    await screen.findByText(/Song h1/);
    expect(literals(document.body, ['Song h1', 'Song h2', '/music/Song h1.mp3', '/music/Song h2.mp3'])).toEqual([]);
    useHistoryStore.setState({ history: [] });
  });
});
