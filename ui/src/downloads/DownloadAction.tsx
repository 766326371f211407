import { CaretRightOutlined, CloseOutlined, CloudDownloadOutlined, DownloadOutlined, FolderOpenOutlined, ReloadOutlined } from '@ant-design/icons';
import { Button } from 'antd';
import { memo } from 'react';
import { useShallow } from 'zustand/react/shallow';
import { savedFileAddress, useFace } from '../shell/face';
import { SystemService, VideoService } from '../shell/services';
import { useDownloadStore, type DownloadState } from '../shell/stores/downloadStore';
import { pageUrl, type DownloadItem, type VideoRecord } from '../shell/types';
import { INTERRUPTED_TEXT, removeStoredDownload, resumeDownload } from './queueRestore';
import { READY_TEXT, startReady } from './readyQueue';
import { Waveform } from './Waveform';
import { waveformFill } from './waveform';
import { Tip } from '../shell/Tip';

export const STAGE_LABELS: Record<string, string> = {
  converting: 'Converting…',
  merging: 'Merging…',
  metadata: 'Tagging…',
  thumbnail: 'Finalizing…',
};

export const SKIPPED_TEXT = 'Already in folder — skipped';

export interface DownloadActionProps {
  video: VideoRecord;
  selectedFormat: string;
  disabled: boolean;
  loading: boolean;
  onDownload: (video: VideoRecord, startNow?: boolean) => void;
}

function cancel(id: string) {
  VideoService.cancelDownload(id).catch(() => undefined);
}

function openFolder(path: string) {
  SystemService.openFolder(path).catch(() => undefined);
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
  status: DownloadItem['status'];
  stage?: string;
  speed?: string;
  filePath?: string;
  error?: string;
  /** The percentage in the text: clamped while downloading, as reported while paused, else 0. */
  percent: number;
  /** The waveform's filled share, 0..100. */
  fill: number;
}

export function actionView(s: Pick<DownloadState, 'downloadIdByUrl' | 'downloadsById'>, url: string): ActionView | undefined {
  const id = s.downloadIdByUrl[url];
  const item = id ? s.downloadsById[id] : undefined;
  if (!item) return undefined;
  const p = item.progress;
  return {
    id: item.id,
    url: item.url,
    title: item.title,
    status: item.status,
    stage: item.stage,
    speed: item.speed,
    filePath: item.filePath,
    error: item.error,
    percent: item.status === 'downloading' ? Math.round(Math.min(100, Math.max(0, p))) : item.status === 'paused' ? Math.round(p) : 0,
    fill: Math.round(waveformFill(item.status, p) * 10) / 10,
  };
}

/** Removes the item (in the back end too) and every search result for its URL, so the row goes away. */
function removeItem(item: Pick<DownloadItem, 'id' | 'url' | 'status'>) {
  // A ready row was never sent to the back end.
  if (item.status !== 'ready') void removeStoredDownload(item.id);
  const store = useDownloadStore.getState();
  store.removeDownload(item.id);
  const rest = store.searchResults.filter((r) => pageUrl(r) !== item.url);
  if (rest.length !== store.searchResults.length) store.setSearchResults(rest);
}

// Memoised on the id alone: progress frames re-render the row, not its tooltip and button.
const CancelButton = memo(function CancelButton({ id }: { id: string }) {
  return (
    <Tip title="Cancel">
      <Button size="small" danger icon={<CloseOutlined />} aria-label="Cancel" className="lk-cancel" onClick={() => cancel(id)} />
    </Tip>
  );
});

function RemoveButton({ item, disabled }: { item: ActionView; disabled: boolean }) {
  return (
    <Tip title="Remove from list">
      <Button
        size="small"
        icon={<CloseOutlined />}
        aria-label="Remove from list"
        className="lk-remove"
        disabled={disabled}
        onClick={() => removeItem(item)}
      />
    </Tip>
  );
}

function OpenFolderButton({ path, small, disabled }: { path: string; small?: boolean; disabled: boolean }) {
  return (
    <Button
      size="small"
      className={small ? 'lk-neutral lk-neutral-small' : 'lk-neutral'}
      icon={<FolderOpenOutlined />}
      disabled={disabled}
      onClick={() => openFolder(path)}
    >
      Open Folder
    </Button>
  );
}

/** A server's finished file, handed to the browser (the server names it). */
export function SaveToDeviceButton({ id, title, disabled }: { id: string; title: string; disabled: boolean }) {
  return (
    <Button
      size="small"
      className="lk-neutral lk-save-device"
      icon={<CloudDownloadOutlined />}
      href={disabled ? undefined : savedFileAddress(id)}
      download=""
      disabled={disabled}
      aria-label={`Save ${title} to device`}
    >
      Save to device
    </Button>
  );
}

function ActiveState({ item }: { item: ActionView }) {
  const stageLabel = item.stage && item.stage !== 'downloading' ? STAGE_LABELS[item.stage] : undefined;
  if (stageLabel) {
    return (
      <div className="lk-action lk-action-stage" data-status={item.status}>
        <Waveform bars={18} width={84} height={18} fill={100} dim />
        <span className="lk-stage-label">{stageLabel}</span>
        <CancelButton id={item.id} />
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
        aria-label={`Downloading ${item.title}`}
      >
        <Waveform bars={28} width={120} height={20} fill={item.fill} />
        <div className="lk-progress-text">
          <span className="lk-pct">{pct}%</span>
          <span className="lk-speed">{item.speed || '\u00a0'}</span>
        </div>
      </div>
      <CancelButton id={item.id} />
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

  if (item === NO_ITEM || item.status === 'cancelled') {
    return (
      <div className="lk-action" data-status={item === NO_ITEM ? 'none' : item.status}>
        <Button
          className="lk-cta-subtle"
          icon={<DownloadOutlined />}
          loading={loading}
          disabled={disabled || loading}
          onClick={() => onDownload(video)}
        >
          {`Download ${selectedFormat.toUpperCase()}`}
        </Button>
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
          <span className="lk-skipped" title={SKIPPED_TEXT}>
            {SKIPPED_TEXT}
          </span>
          {item.filePath && !onServer && <OpenFolderButton path={item.filePath} small disabled={disabled} />}
          <RemoveButton item={item} disabled={disabled} />
        </div>
      );
    case 'completed':
      return (
        <div className="lk-action" data-status="completed">
          {onServer ? (
            <SaveToDeviceButton id={item.id} title={item.title} disabled={disabled} />
          ) : (
            item.filePath && <OpenFolderButton path={item.filePath} disabled={disabled} />
          )}
          <RemoveButton item={item} disabled={disabled} />
        </div>
      );
    case 'ready':
      return (
        <div className="lk-action" data-status="ready">
          <span className="lk-ready">{READY_TEXT}</span>
          <Button
            icon={<CaretRightOutlined />}
            disabled={disabled}
            onClick={() => void startReady(item.id)}
            className="lk-start"
            aria-label={`Start ${item.title}`}
          >
            Start
          </Button>
          <RemoveButton item={item} disabled={disabled} />
        </div>
      );
    case 'paused':
      return (
        <div className="lk-action" data-status="paused">
          <span className="lk-interrupted" title={`${INTERRUPTED_TEXT} at ${item.percent}%`}>
            {INTERRUPTED_TEXT}
          </span>
          <Button icon={<CaretRightOutlined />} disabled={disabled} onClick={() => void resumeDownload(item.id)} className="lk-resume">
            Resume
          </Button>
          <RemoveButton item={item} disabled={disabled} />
        </div>
      );
    case 'failed':
      return (
        <div className="lk-action" data-status="failed">
          <Tip title={item.error || 'Download failed'}>
            <Button danger icon={<ReloadOutlined />} disabled={disabled} onClick={() => onDownload(video, true)} className="lk-retry">
              Retry
            </Button>
          </Tip>
          <RemoveButton item={item} disabled={disabled} />
        </div>
      );
    default:
      return null;
  }
});
