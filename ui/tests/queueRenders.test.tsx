// Which queue rows draw again when the store changes: a report for one download redraws that
// row alone, and only when something it shows has changed.
import { act, render } from '@testing-library/react';
import { Profiler } from 'react';
import { beforeEach, describe, expect, it } from 'vitest';
import { QueueRow } from '../src/downloads/ResultsList';
import type { ProgressPatch } from '../src/downloads/downloadState';
import type { DownloadItem } from '../src/shell/types';
import { addRow, applyProgress, resetDownloads, updateRow } from './helpers';

const IDS = ['a', 'b', 'c'] as const;
const NONE: ReadonlySet<string> = new Set();

let renders: Record<string, number>;

beforeEach(() => {
  resetDownloads();
  for (const id of IDS) {
    addRow({ id, url: `https://www.youtube.com/watch?v=${id}`, title: `Song ${id}`, format: 'mp3', quality: 'best', status: 'downloading' });
    applyProgress(new Map([[id, { progress: 10, speed: '1.00MiB/s', eta: '00:30', stage: 'downloading' }]]));
  }
  renders = { a: 0, b: 0, c: 0 };
  render(
    <>
      {IDS.map((id) => (
        <Profiler key={id} id={id} onRender={(which) => renders[which]++}>
          <QueueRow id={id} selectedFormat="mp3" enabled downloadingIds={NONE} onDownload={() => undefined} />
        </Profiler>
      ))}
    </>,
  );
  renders = { a: 0, b: 0, c: 0 };
});

const progress = (patch: ProgressPatch) => act(() => applyProgress(new Map([['a', patch]])));
const update = (patch: Partial<DownloadItem>) => act(() => updateRow('a', patch));

describe('queue rows redraw', () => {
  it.each([
    ['a new speed', () => progress({ speed: '2.33MiB/s' }), 1, '10%'],
    ['a new whole percentage', () => progress({ progress: 11.2 }), 1, '11%'],
    ['a bar that moves a tenth of a percent', () => progress({ progress: 10.1 }), 1, '10%'],
    ['a new stage', () => progress({ progress: 100, stage: 'converting' }), 1, null],
    ['an ending', () => update({ status: 'completed', progress: 100, filePath: '/m/a.mp3', stage: undefined }), 1, null],
    ['only the time left', () => progress({ eta: '00:29' }), 0, '10%'],
    ['progress too small to show', () => progress({ progress: 10.02 }), 0, '10%'],
    ['the same report again', () => progress({ progress: 10, speed: '1.00MiB/s', stage: 'downloading' }), 0, '10%'],
  ] as const)('on %s', (_name, change, times, shown) => {
    change();
    // the changed row draws `times` times, the others not at all
    expect(renders).toEqual({ a: times, b: 0, c: 0 });
    const bar = document.querySelector('.lk-queue-row[data-id="a"] [role="progressbar"]');
    expect(bar?.querySelector('.lk-pct')?.textContent ?? null).toBe(shown);
  });
});
