// The tag form's behaviour: it opens for a ready row or a result row, reads the video's full
// information to fill itself, and on save either keeps the tags with the ready row (they go with
// its start) or queues the result's download with them.
import { announce } from '../shell/announce';
import type { DownloadTags } from '../shell/bridge';
import { notify } from '../shell/notify';
import type { VideoService } from '../shell/services';
import { ControllerStore } from '../shell/stores/controllerStore';
import type { StateAccess } from '../shell/stores/stateAccess';
import type { Chapter, ReadyRequest, VideoRecord } from '../shell/types';
import { downloadById, updateDownload, type DownloadState } from './downloadState';
import { readyRequestFromSettings, type ReadyDeps } from './readyQueue';
import { chaptersOf, TAG_TEXT, tagFormFromInfo, tagProblems, tagsFromForm, type TagFormValues } from './tagForm';

/** What the form edits: a ready row of the queue, or a video not queued yet (a result row). */
export type TagTarget = { kind: 'ready'; id: string } | { kind: 'video'; video: VideoRecord };

export interface TagEditState {
  open: boolean;
  target: TagTarget | null;
  /** The title the form names. */
  title: string;
  /** While the video's information is being read. */
  loading: boolean;
  /** The information could not be read: the form was filled from the title. */
  infoFailed: boolean;
  /** What the form shows first; null until known. */
  initial: TagFormValues | null;
  chapters: Chapter[];
  /** Whether the chapters become tracks of their own, as the form opens. */
  split: boolean;
  /** The download's "Embed tags" is off (the tags are written all the same). */
  metadataOff: boolean;
  /** Bumped each time the form opens, so the view starts afresh. */
  session: number;
}

export interface TagEditDeps {
  video: Pick<typeof VideoService, 'getVideoInfo'>;
  downloads: StateAccess<DownloadState>;
  settings: ReadyDeps['settings'];
  /** Queues a video's download with more of its start request, as the row's Download button does. */
  queueVideo: (video: VideoRecord, extra: Partial<ReadyRequest>) => Promise<void>;
}

const CLOSED: Omit<TagEditState, 'session'> = {
  open: false,
  target: null,
  title: '',
  loading: false,
  infoFailed: false,
  initial: null,
  chapters: [],
  split: false,
  metadataOff: false,
};

export class TagEditController extends ControllerStore<TagEditState> {
  constructor(private readonly deps: TagEditDeps) {
    super({ ...CLOSED, session: 0 });
  }

  /** Opens the form for a ready row or a video, and fills it once the video's information is read. */
  open = async (target: TagTarget): Promise<void> => {
    const row = target.kind === 'ready' ? downloadById(this.deps.downloads.read(), target.id) : undefined;
    if (target.kind === 'ready' && row?.status !== 'ready') return;
    const url = target.kind === 'ready' ? (row?.url ?? '') : target.video.webpage_url || target.video.url;
    const title = target.kind === 'ready' ? (row?.title ?? '') : target.video.title;
    const uploader = target.kind === 'video' ? target.video.uploader : null;
    const given = row?.request?.tags;
    const request = row?.request ?? readyRequestFromSettings(this.deps.settings());
    const session = this.snapshot().session + 1;
    this.update({ ...CLOSED, open: true, target, title, loading: true, metadataOff: request.embedMetadata === false, split: request.splitChapters === true, session });
    let info: VideoRecord | null;
    try {
      info = await this.deps.video.getVideoInfo(url);
    } catch {
      info = null;
    }
    if (this.snapshot().session !== session || !this.snapshot().open) return;
    this.update({
      loading: false,
      infoFailed: info === null,
      initial: tagFormFromInfo(info, { title, uploader }, given),
      chapters: chaptersOf(info),
    });
  };

  close = (): void => {
    this.update({ ...CLOSED, session: this.snapshot().session });
  };

  /**
   * Takes the form's values: refused (false) while a field is wrong. A ready row keeps the tags
   * for its start; a video is queued with them. Tags are written even when the download's
   * "Embed tags" is off: the user asked for them. `split`: the chapters as tracks of their own
   * (only for a video that has chapters).
   */
  save = async (values: TagFormValues, split = false): Promise<boolean> => {
    const { target, open, chapters } = this.snapshot();
    if (!open || !target || Object.keys(tagProblems(values)).length > 0) return false;
    const tags: DownloadTags = tagsFromForm(values);
    const splitChapters = split && chapters.length > 0;
    if (target.kind === 'ready') {
      const row = downloadById(this.deps.downloads.read(), target.id);
      if (!row || row.status !== 'ready') {
        notify.error(TAG_TEXT.alreadyStarted(row?.title ?? this.snapshot().title), { key: `tags-${target.id}` });
        this.close();
        return false;
      }
      const request: ReadyRequest = { ...(row.request ?? readyRequestFromSettings(this.deps.settings())) };
      delete request.tags;
      delete request.splitChapters;
      if (Object.keys(tags).length > 0) Object.assign(request, { embedMetadata: true, tags });
      if (splitChapters) request.splitChapters = true;
      this.deps.downloads.change((s) => updateDownload(s, target.id, { request }));
      this.close();
      notify.success(TAG_TEXT.saved(row.title), { key: `tags-${target.id}`, duration: 2 });
      announce(TAG_TEXT.saved(row.title));
      return true;
    }
    this.close();
    await this.deps.queueVideo(target.video, {
      ...(Object.keys(tags).length > 0 ? { embedMetadata: true, tags } : {}),
      ...(splitChapters ? { splitChapters: true } : {}),
    });
    return true;
  };
}
