import {
  CaretRightOutlined,
  CloudDownloadOutlined,
  DownloadOutlined,
  FileOutlined,
  FolderOpenOutlined,
  ReloadOutlined,
  TagsOutlined,
} from '@ant-design/icons';
import CloseOutlined from '@ant-design/icons-svg/es/asn/CloseOutlined';
import DeleteOutlined from '@ant-design/icons-svg/es/asn/DeleteOutlined';
import { Button } from 'antd';
import { memo } from 'react';
import { useShallow } from 'zustand/react/shallow';
import { savedFileAddress, useFace } from '../shell/face';
import { useControllers } from '../shell/pageControllers';
import { useDownloadStore } from '../shell/stores/downloadStore';
import { Tip } from '../shell/Tip';
import { pageUrl, type DownloadItem, type VideoRecord } from '../shell/types';
import { IconButton } from './RowButton';
import { downloadById, type DownloadState } from './downloadState';
import { queuePositions } from './queueState';
import { useT } from '../i18n/locale';
import { isAudioFormat } from './tagForm';
import type { TagTarget } from './tagEditController';
import { Waveform } from './Waveform';
import { waveformFill } from './waveform';

/** The stages after the download that the row names ("Converting…"). */
const STAGES: ReadonlySet<string> = new Set(['converting', 'merging', 'metadata', 'thumbnail']);

export interface DownloadActionProps {
  video: VideoRecord;
  selectedFormat: string;
  disabled: boolean;
  loading: boolean;
  onDownload: (video: VideoRecord, startNow?: boolean) => void;
}

/**
 * What the action area draws of the newest item for a URL. Progress is reduced to what shows (the
 * whole percentage, the bar's fill to a tenth of a percent) and the fields it never draws (the
 * estimated time left, the dates) are left out, so a report that changes nothing visible leaves
 * the row alone.
 */
export interface ActionView {
  id: string;
  url: string;
  title: string;
  format: string;
  status: DownloadItem['status'];
  stage?: string;
  speed?: string;
  filePath?: string;
  /** The percentage in the text: clamped while downloading, as reported while paused, else 0. */
  percent: number;
  /** The waveform's filled share, 0..100. */
  fill: number;
  /** A queued row's place in the line (1: next to start). */
  position?: number;
}

export function actionView(s: Pick<DownloadState, 'downloadIdByUrl' | 'downloadsById' | 'downloadOrder' | 'liveById'>, url: string): ActionView | undefined {
  const id = s.downloadIdByUrl[url];
  const item = id ? downloadById(s, id) : undefined;
  if (!item) return undefined;
  const p = item.progress;
  return {
    id: item.id,
    url: item.url,
    title: item.title,
    format: item.format,
    status: item.status,
    stage: item.stage,
    speed: item.speed,
    filePath: item.filePath,
    percent: item.status === 'downloading' ? Math.round(Math.min(100, Math.max(0, p))) : item.status === 'paused' ? Math.round(p) : 0,
    fill: Math.round(waveformFill(item.status, p) * 10) / 10,
    ...(item.status === 'pending' ? { position: queuePositions(s).get(item.id) } : {}),
  };
}

// Memoised on the id and title: progress frames re-render the row, not its hint and button.
const CancelButton = memo(function CancelButton({ id, title }: { id: string; title: string }) {
  const { queue } = useControllers();
  const t = useT();
  return (
    <Tip title={t('row.cancel')}>
      <IconButton danger icon={CloseOutlined} label={t('row.cancelLabel', { title })} className="lk-cancel" onClick={() => void queue.cancel(id, title)} />
    </Tip>
  );
});

function RemoveButton({ item, disabled }: { item: ActionView; disabled: boolean }) {
  const { queue } = useControllers();
  const t = useT();
  const remove = () => {
    const hadFocus = document.activeElement?.closest('.lk-queue-row')?.getAttribute('data-id') === item.id;
    void queue.remove(item, hadFocus);
  };
  return (
    <Tip title={t('row.remove')}>
      <IconButton icon={DeleteOutlined} label={t('row.removeLabel', { title: item.title })} className="lk-remove" disabled={disabled} onClick={remove} />
    </Tip>
  );
}

/** Runs the download again as it was first asked (its tags, playlist place and chapters too). */
function RetryButton({ item, video, disabled }: { item: ActionView; video: VideoRecord; disabled: boolean }) {
  const t = useT();
  const { downloads } = useControllers();
  return (
    <Button danger={item.status === 'failed'} icon={<ReloadOutlined />} disabled={disabled} onClick={() => void downloads.retryRow(item.id, video)} className="lk-retry" aria-label={t('row.retryLabel', { title: item.title })}>
      {t('row.retry')}
    </Button>
  );
}

/** Opens the tag form of a ready row or of a video not queued yet. */
function EditTagsButton({ target, title, disabled }: { target: TagTarget; title: string; disabled: boolean }) {
  const { tags } = useControllers();
  const t = useT();
  return (
    <Tip title={t('tags.editButton')}>
      <Button icon={<TagsOutlined />} className="lk-edit-tags" disabled={disabled} aria-label={t('tags.editLabel', { title })} onClick={() => void tags.open(target)} />
    </Tip>
  );
}

function ShowInFolderButton({ path, title, small, disabled }: { path: string; title: string; small?: boolean; disabled: boolean }) {
  const { queue } = useControllers();
  const t = useT();
  return (
    <Button
      size="small"
      className={small ? 'lk-neutral lk-neutral-small lk-show-folder' : 'lk-neutral lk-show-folder'}
      icon={<FolderOpenOutlined />}
      disabled={disabled}
      aria-label={t('row.showInFolderLabel', { title })}
      onClick={() => void queue.showInFolder(path, title)}
    >
      {t('row.showInFolder')}
    </Button>
  );
}

function OpenFileButton({ path, title, disabled }: { path: string; title: string; disabled: boolean }) {
  const { queue } = useControllers();
  const t = useT();
  return (
    <Button size="small" className="lk-neutral lk-open-file" icon={<FileOutlined />} disabled={disabled} aria-label={t('row.openLabel', { title })} onClick={() => void queue.openFile(path, title)}>
      {t('row.open')}
    </Button>
  );
}

/** A server's finished file, handed to the browser (the server names it). */
export function SaveToDeviceButton({ id, title, disabled }: { id: string; title: string; disabled: boolean }) {
  const t = useT();
  return (
    <Button
      size="small"
      className="lk-neutral lk-save-device"
      icon={<CloudDownloadOutlined />}
      href={disabled ? undefined : savedFileAddress(id)}
      download=""
      disabled={disabled}
      aria-label={t('row.saveToDeviceLabel', { title })}
    >
      {t('row.saveToDevice')}
    </Button>
  );
}

function ActiveState({ item }: { item: ActionView }) {
  const t = useT();
  if (item.status === 'pending') {
    return (
      <div className="lk-action lk-action-queued" data-status="pending">
        <span className="lk-state lk-queued">{item.position ? t('row.queuedAt', { position: item.position }) : t('row.queued')}</span>
        <CancelButton id={item.id} title={item.title} />
      </div>
    );
  }
  const stageLabel = item.stage && STAGES.has(item.stage) ? t('row.stage', { stage: item.stage }) : undefined;
  if (stageLabel) {
    return (
      <div className="lk-action lk-action-stage" data-status={item.status}>
        <Waveform bars={18} width={84} height={18} fill={100} dim />
        <span className="lk-stage-label">{stageLabel}</span>
        <CancelButton id={item.id} title={item.title} />
      </div>
    );
  }
  const pct = item.percent;
  return (
    <div className="lk-action lk-action-active" data-status={item.status}>
      <div
        className="lk-progress"
        role="progressbar"
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={pct}
        aria-label={t('row.downloadingLabel', { title: item.title })}
      >
        <Waveform bars={28} width={120} height={20} fill={item.fill} />
        <div className="lk-progress-text">
          <span className="lk-pct">{t('row.percent', { percent: pct })}</span>
          <span className="lk-speed">{item.speed || '\u00a0'}</span>
        </div>
      </div>
      <CancelButton id={item.id} title={item.title} />
    </div>
  );
}

// The selection's answer when no item is queued for the URL: one object, so that it compares equal.
const NO_ITEM = Object.freeze({}) as ActionView;

/** The action area of a row, according to the newest queued item for the video's URL. */
export const DownloadAction = memo(function DownloadAction({ video, selectedFormat, disabled, loading, onDownload }: DownloadActionProps) {
  const url = pageUrl(video);
  // A shallow comparison keeps the row as it is while the fields it draws are unchanged.
  const item = useDownloadStore(useShallow((s) => actionView(s, url) ?? NO_ITEM));
  // A server's page cannot open a folder on the user's desktop; it hands out the file instead.
  const onServer = useFace() === 'server';
  const { queue } = useControllers();
  const t = useT();

  if (item === NO_ITEM) {
    const label = t('row.download', { format: selectedFormat.toUpperCase() });
    return (
      <div className="lk-action" data-status="none">
        <Button
          className="lk-cta-subtle"
          icon={<DownloadOutlined />}
          loading={loading}
          disabled={disabled || loading}
          aria-label={t('row.downloadLabel', { format: selectedFormat.toUpperCase(), title: video.title })}
          onClick={() => onDownload(video)}
        >
          {label}
        </Button>
        {isAudioFormat(selectedFormat) && <EditTagsButton target={{ kind: 'video', video }} title={video.title} disabled={disabled || loading} />}
      </div>
    );
  }
  switch (item.status) {
    case 'pending':
    case 'downloading':
      return <ActiveState item={item} />;
    case 'skipped':
      return (
        <div className="lk-action" data-status="skipped">
          <span className="lk-skipped" title={t('row.skipped')}>
            {t('row.skipped')}
          </span>
          {item.filePath && !onServer && <ShowInFolderButton path={item.filePath} title={item.title} small disabled={disabled} />}
          <RemoveButton item={item} disabled={disabled} />
        </div>
      );
    case 'completed':
      return (
        <div className="lk-action" data-status="completed">
          <span className="lk-state lk-done">{t('row.done')}</span>
          {onServer ? (
            <SaveToDeviceButton id={item.id} title={item.title} disabled={disabled} />
          ) : (
            item.filePath && (
              <>
                <OpenFileButton path={item.filePath} title={item.title} disabled={disabled} />
                <ShowInFolderButton path={item.filePath} title={item.title} disabled={disabled} />
              </>
            )
          )}
          <RemoveButton item={item} disabled={disabled} />
        </div>
      );
    case 'ready':
      return (
        <div className="lk-action" data-status="ready">
          <span className="lk-ready">{t('row.ready')}</span>
          <Button
            icon={<CaretRightOutlined />}
            disabled={disabled}
            onClick={() => void queue.startReady(item.id)}
            className="lk-start"
            aria-label={t('row.startLabel', { title: item.title })}
          >
            {t('row.start')}
          </Button>
          {isAudioFormat(item.format) && <EditTagsButton target={{ kind: 'ready', id: item.id }} title={item.title} disabled={disabled} />}
          <RemoveButton item={item} disabled={disabled} />
        </div>
      );
    case 'paused':
      return (
        <div className="lk-action" data-status="paused">
          <span className="lk-interrupted" title={t('row.interruptedAt', { percent: item.percent })}>
            {t('row.interrupted')}
          </span>
          <Button icon={<CaretRightOutlined />} disabled={disabled} onClick={() => void queue.resume(item.id)} className="lk-resume" aria-label={t('row.resumeLabel', { title: item.title })}>
            {t('row.resume')}
          </Button>
          <RemoveButton item={item} disabled={disabled} />
        </div>
      );
    case 'failed':
    case 'cancelled':
      return (
        <div className="lk-action" data-status={item.status}>
          <span className={item.status === 'failed' ? 'lk-state lk-failed' : 'lk-state lk-cancelled'}>
            {item.status === 'failed' ? t('row.failed') : t('row.cancelled')}
          </span>
          <RetryButton item={item} video={video} disabled={disabled} />
          <RemoveButton item={item} disabled={disabled} />
        </div>
      );
    default:
      return null;
  }
});
