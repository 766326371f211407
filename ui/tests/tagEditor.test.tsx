// The tag form: what it is filled with, what it refuses, and where the tags go (a ready row's
// start, a result's download), over the main view with a fake back end.
import { act, configure, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { App as AntApp } from 'antd';
import { afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { MainView } from '../src/downloads/MainView';
import { READY_STORAGE_KEY, restoreReadyRows, keepReadyRows } from '../src/downloads/readyQueue';
import { tagFormFromInfo, tagProblems, tagsFromForm, type TagFormValues } from '../src/downloads/tagForm';
import { replaceTransport } from '../src/shell/bridge';
import { ControllersContext, createControllers } from '../src/shell/pageControllers';
import { useSettingsStore } from '../src/shell/stores/settingsStore';
import type { VideoRecord } from '../src/shell/types';
import { page, recordMessages, resetDownloads, rowById, showResults } from './helpers';

const LINK = 'https://www.youtube.com/watch?v=song01';
const RESULT: VideoRecord = { id: 'song01', title: 'Night Band - Night Drive (Official Video)', url: LINK, webpage_url: LINK, uploader: 'NightBandVEVO' };

const INFO: VideoRecord = {
  ...RESULT,
  channel: 'Night Band - Topic',
  upload_date: '20240105',
  artist: 'Night Band',
  album: 'Loopback Album',
  track: 'Night Drive',
  release_year: 2021,
  chapters: [
    { title: 'Intro', start_time: 0, end_time: 61.5 },
    { title: 'Main theme', start_time: 61.5, end_time: 3725 },
  ],
};

const EMPTY: TagFormValues = { title: '', artist: '', album: '', albumArtist: '', track: '', trackTotal: '', year: '', genre: '' };

describe('what the form is filled with', () => {
  it.each<[string, VideoRecord | null, Record<string, unknown> | undefined, Partial<TagFormValues>]>([
    ["the back end's reading of the video", INFO, undefined, { title: 'Night Drive', artist: 'Night Band', album: 'Loopback Album', year: '2021' }],
    // an older back end or a video without music fields: the title's "Artist - Title"
    [
      'the title when the song fields are empty',
      { ...RESULT, title: 'Daft Punk – One More Time (Official Audio)', artist: null, album: null, track: null, release_year: null, upload_date: '20230301' },
      undefined,
      { title: 'One More Time', artist: 'Daft Punk', album: '', year: '2023' },
    ],
    ['the channel without " - Topic" when the title names no artist', { ...RESULT, title: 'Slow Song', channel: 'Night Band - Topic' }, undefined, { title: 'Slow Song', artist: 'Night Band' }],
    // the information could not be read: the row's title and uploader
    ['the row when there is no information', null, undefined, { title: 'Night Drive', artist: 'Night Band', year: '' }],
    [
      'the tags already set, over everything',
      INFO,
      { title: 'Own title', track: 3, trackTotal: 12, year: '1999', genre: 'Synthwave' },
      { title: 'Own title', artist: 'Night Band', album: 'Loopback Album', track: '3', trackTotal: '12', year: '1999', genre: 'Synthwave' },
    ],
  ])('%s', (_, info, given, expected) => {
    const values = tagFormFromInfo(info, { title: RESULT.title, uploader: RESULT.uploader }, given);
    expect(values).toMatchObject(expected);
    expect(Object.keys(values).sort()).toEqual(Object.keys(EMPTY).sort());
  });
});

describe('what the form refuses', () => {
  it.each<[Partial<TagFormValues>, Partial<Record<keyof TagFormValues, string>>]>([
    [{}, {}],
    [{ track: '3', trackTotal: '12', year: '2021' }, {}],
    [{ track: ' 7 ' }, {}],
    [{ track: '0' }, { track: 'Track must be a whole number from 1 to 9999' }],
    [{ track: 'x1' }, { track: 'Track must be a whole number from 1 to 9999' }],
    [{ track: '2.5' }, { track: 'Track must be a whole number from 1 to 9999' }],
    [{ trackTotal: '-4' }, { trackTotal: 'The number of tracks must be a whole number from 1 to 9999' }],
    [{ track: '13', trackTotal: '12' }, { track: 'Track can’t be higher than the number of tracks (12)' }],
    [{ year: '99' }, { year: 'Year must have four digits, such as 2021' }],
    [{ year: '2021-05-01' }, { year: 'Year must have four digits, such as 2021' }],
    [{ genre: 'x'.repeat(501) }, { genre: 'Keep this under 500 characters' }],
  ])('%o', (fields, problems) => {
    expect(tagProblems({ ...EMPTY, ...fields })).toEqual(problems);
  });

  it('gives the filled fields, trimmed, with the track numbers as numbers', () => {
    expect(tagsFromForm({ ...EMPTY, title: '  Night \\ Drive $HOME ', artist: '', track: '03', trackTotal: '12', year: '1999', genre: ' --exec=x ' })).toEqual({
      title: 'Night \\ Drive $HOME',
      track: 3,
      trackTotal: 12,
      year: '1999',
      genre: '--exec=x',
    });
  });
});

let calls: Array<{ cmd: string; args: Record<string, unknown> }>;
let info: () => Promise<VideoRecord>;

beforeEach(() => {
  calls = [];
  info = async () => INFO;
  resetDownloads();
  localStorage.clear();
  useSettingsStore.setState({ downloadPath: '/music', preferredFormat: 'mp3', defaultAudioFormat: 'mp3', autoStartDownloads: true, embedMetadata: true });
  replaceTransport({
    kind: 'custom',
    async call(cmd, args) {
      calls.push({ cmd, args: args as Record<string, unknown> });
      if (cmd === 'get_video_info') return info();
      if (cmd === 'start_download') return (args as { downloadId: string }).downloadId;
      if (cmd === 'start_downloads') return { accepted: (args as { downloads: { downloadId: string }[] }).downloads.map((d) => d.downloadId), refused: [] };
      return null;
    },
  });
});

afterEach(() => localStorage.clear());

// One set of controllers for the whole view, as the page has.
const renderView = () =>
  render(
    <ControllersContext.Provider value={createControllers()}>
      <AntApp>
        <MainView enabled />
      </AntApp>
    </ControllersContext.Provider>,
  );

const field = (name: string) => screen.getByRole('textbox', { name }) as HTMLInputElement;
const type = (name: string, value: string) => fireEvent.change(field(name), { target: { value } });
const starts = () => calls.filter((c) => c.cmd === 'start_download').map((c) => c.args);

async function openFor(title: string) {
  fireEvent.click(screen.getByRole('button', { name: `Edit tags of ${title}` }));
  const dialog = await screen.findByRole('dialog', { name: 'Edit tags' }, { timeout: 20_000 });
  await waitFor(() => expect(field('Title').value).not.toBe(''), { timeout: 20_000 });
  return dialog;
}

// The form's module is fetched on first use; fetched once here, so no test pays for it. A loaded
// machine draws a toolkit form slowly: room for that.
beforeAll(() => import('../src/downloads/TagEditor'));
configure({ asyncUtilTimeout: 10_000 });

describe('the tag form over the main view', { timeout: 90_000 }, () => {
  it('a result: filled from the video, wrong numbers refused with their reasons, then downloaded with the tags typed', async () => {
    showResults([RESULT]);
    renderView();
    const dialog = await openFor(RESULT.title);
    expect(calls.find((c) => c.cmd === 'get_video_info')?.args).toEqual({ url: LINK });
    expect([field('Title').value, field('Artist').value, field('Album').value, field('Album artist').value, field('Year').value]).toEqual([
      'Night Drive',
      'Night Band',
      'Loopback Album',
      '',
      '2021',
    ]);
    // the chapters, with their times
    const chapters = within(dialog).getByRole('region', { name: 'Chapters (2)' });
    expect(within(chapters).getAllByRole('listitem').map((li) => li.textContent)).toEqual(['0:00Intro', '1:01Main theme']);

    type('Track', '0');
    type('Year', '99');
    fireEvent.click(within(dialog).getByRole('button', { name: /Download/ }));
    expect(await within(dialog).findByText('Track must be a whole number from 1 to 9999')).toBeInTheDocument();
    expect(within(dialog).getByText('Year must have four digits, such as 2021')).toBeInTheDocument();
    expect(field('Track')).toHaveAttribute('aria-invalid', 'true');
    expect(starts()).toHaveLength(0);

    type('Track', '13');
    type('Tracks in total', '12');
    expect(await within(dialog).findByText('Track can’t be higher than the number of tracks (12)')).toBeInTheDocument();
    type('Track', '3');
    type('Year', '1999');
    type('Album artist', 'Various');
    type('Genre', 'Synthwave');
    type('Artist', '%(uploader)s \\1');
    // the chapters as tracks of their own
    const split = within(dialog).getByRole('switch', { name: 'Split into chapter tracks' });
    expect(split).not.toBeChecked();
    fireEvent.click(split);
    expect(within(dialog).getByText(/Each chapter becomes its own tagged file/)).toBeInTheDocument();
    fireEvent.click(within(dialog).getByRole('button', { name: /Download/ }));
    await waitFor(() => expect(starts()).toHaveLength(1));
    expect(starts()[0]).toMatchObject({
      url: LINK,
      format: 'mp3',
      embedMetadata: true,
      splitChapters: true,
      tags: { title: 'Night Drive', artist: '%(uploader)s \\1', album: 'Loopback Album', albumArtist: 'Various', track: 3, trackTotal: 12, year: '1999', genre: 'Synthwave' },
    });
    await waitFor(() => expect(screen.queryByRole('dialog', { name: 'Edit tags' })).toBeNull());
  });

  it('a ready row keeps its tags (through a reload of the page too) and starts with them; "Embed tags" off is overridden for it', async () => {
    const shown = recordMessages();
    act(() => useSettingsStore.setState({ autoStartDownloads: false, embedMetadata: false }));
    showResults([RESULT]);
    const stop = keepReadyRows(page.downloads, () => useSettingsStore.getState());
    const { container } = renderView();
    fireEvent.click(screen.getByRole('button', { name: `Download MP3: ${RESULT.title}` }));
    await waitFor(() => expect(container.querySelector('.lk-queue-row[data-status="ready"]')).not.toBeNull());
    const id = container.querySelector('.lk-queue-row')!.getAttribute('data-id')!;

    const dialog = await openFor(RESULT.title);
    expect(within(dialog).getByText(/“Embed tags” is off in Settings/)).toBeInTheDocument();
    type('Track', '4');
    type('Genre', 'Synthwave');
    fireEvent.click(within(dialog).getByRole('button', { name: /Save tags/ }));
    await waitFor(() => expect(rowById(id)?.request?.tags).toEqual({ title: 'Night Drive', artist: 'Night Band', album: 'Loopback Album', track: 4, year: '2021', genre: 'Synthwave' }));
    expect(rowById(id)?.status).toBe('ready');
    expect(rowById(id)?.request?.embedMetadata).toBe(true);
    expect(shown.at(-1)).toMatchObject({ type: 'success', content: `Tags saved: ${RESULT.title}` });
    expect(starts()).toHaveLength(0);

    // kept in local storage, and back after a reload
    stop();
    const stored = localStorage.getItem(READY_STORAGE_KEY);
    resetDownloads();
    localStorage.setItem(READY_STORAGE_KEY, stored!);
    expect(restoreReadyRows(page.downloads)).toBe(1);
    expect(rowById(id)?.request?.tags).toMatchObject({ track: 4, genre: 'Synthwave' });

    // the form opens with them, over what the video says
    await waitFor(() => expect(screen.getByRole('button', { name: `Edit tags of ${RESULT.title}` })).toBeInTheDocument());
    const again = await openFor(RESULT.title);
    expect([field('Track').value, field('Genre').value]).toEqual(['4', 'Synthwave']);
    fireEvent.click(within(again).getByRole('button', { name: 'Cancel' }));

    fireEvent.click(screen.getByRole('button', { name: `Start ${RESULT.title}` }));
    await waitFor(() => expect(starts()).toHaveLength(1));
    expect(starts()[0]).toMatchObject({ downloadId: id, embedMetadata: true, tags: { track: 4, genre: 'Synthwave', title: 'Night Drive' } });
    expect(starts()[0]).not.toHaveProperty('splitChapters');
  });

  it('information that cannot be read: the form says so and is filled from the title and channel', async () => {
    info = () => Promise.reject('yt-dlp failed');
    showResults([{ ...RESULT, title: 'Daft Punk | One More Time [HD]', uploader: 'Someone' }]);
    renderView();
    const dialog = await openFor('Daft Punk | One More Time [HD]');
    expect(within(dialog).getByRole('status')).toHaveTextContent('Couldn’t read the video’s information');
    expect([field('Title').value, field('Artist').value, field('Album').value]).toEqual(['One More Time', 'Daft Punk', '']);
    // no chapters known: no list, no switch
    expect(within(dialog).queryByRole('switch')).toBeNull();
  });

  it('a started ready row keeps no late tags; a video format offers no tag form', async () => {
    const shown = recordMessages();
    act(() => useSettingsStore.setState({ autoStartDownloads: false }));
    showResults([RESULT]);
    const { container } = renderView();
    fireEvent.click(screen.getByRole('button', { name: `Download MP3: ${RESULT.title}` }));
    await waitFor(() => expect(container.querySelector('.lk-queue-row[data-status="ready"]')).not.toBeNull());
    const id = container.querySelector('.lk-queue-row')!.getAttribute('data-id')!;
    const dialog = await openFor(RESULT.title);
    // started meanwhile (Start all)
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: 'Start all (1)' }));
    });
    await waitFor(() => expect(rowById(id)?.status).toBe('pending'));
    type('Genre', 'Late');
    fireEvent.click(within(dialog).getByRole('button', { name: /Save tags/ }));
    await waitFor(() => expect(shown.some((m) => m.type === 'error' && m.content === `“${RESULT.title}” has already started: its tags can no longer change`)).toBe(true));
    expect(calls.filter((c) => c.cmd === 'start_downloads')[0].args.downloads).toEqual([expect.not.objectContaining({ tags: expect.anything() })]);

    act(() => useSettingsStore.setState({ preferredFormat: 'mp4' }));
    showResults([{ ...RESULT, id: 'vid02', url: 'https://www.youtube.com/watch?v=vid02', webpage_url: 'https://www.youtube.com/watch?v=vid02', title: 'A video' }]);
    await screen.findByRole('button', { name: 'Download MP4: A video' });
    expect(screen.queryByRole('button', { name: 'Edit tags of A video' })).toBeNull();
  });
});
