import { CaretRightOutlined, ClearOutlined, DownloadOutlined } from '@ant-design/icons';
import { Button } from 'antd';
import { memo, useMemo, useState, type ReactNode } from 'react';
import { useDownloadStore, visibleQueue, visibleQueueIds } from '../shell/stores/downloadStore';
import { useShallow } from 'zustand/react/shallow';
import { pageUrl, type VideoRecord } from '../shell/types';
import { DownloadAction } from './DownloadAction';
import { resumeAll } from './queueRestore';
import { readyIds, startAllReady } from './readyQueue';
import { Equalizer } from './Equalizer';
import { VideoSummary } from './VideoSummary';
import { Tip } from '../shell/Tip';

export interface ResultsListProps {
  enabled: boolean;
  selectedFormat: string;
  pendingUrls: string[];
  downloadingIds: ReadonlySet<string>;
  onDownload: (v: VideoRecord, startNow?: boolean) => void;
  isSearching: boolean;
  canLoadMore: boolean;
  isLoadingMore: boolean;
  onLoadMore: () => void;
  onClearResults: () => void;
}

function Placeholder({ url }: { url: string }) {
  return (
    <div className="lk-row lk-placeholder" data-url={url} aria-busy="true">
      <span className="lk-shimmer lk-ph-thumb" />
      <div className="lk-ph-lines">
        <span className="lk-shimmer lk-ph-bar" style={{ width: '70%' }} />
        <span className="lk-shimmer lk-ph-bar" style={{ width: '40%' }} />
      </div>
      <span className="lk-shimmer lk-ph-button" />
    </div>
  );
}

function SectionHeader({
  label,
  count,
  open,
  disabled,
  onToggle,
  extra,
}: {
  label: string;
  count: number;
  open: boolean;
  disabled: boolean;
  onToggle: () => void;
  extra?: ReactNode;
}) {
  const toggle = () => {
    if (!disabled) onToggle();
  };
  return (
    <div className="lk-section-header">
      <div
        className="lk-section-toggle"
        role="button"
        tabIndex={disabled ? -1 : 0}
        aria-expanded={open}
        aria-disabled={disabled}
        onClick={toggle}
        onKeyDown={(e) => {
          if (e.key === 'Enter' || e.key === ' ') {
            e.preventDefault();
            toggle();
          }
        }}
      >
        <CaretRightOutlined className={open ? 'lk-caret lk-caret-open' : 'lk-caret'} />
        <span className="lk-label">{`${label} (${count})`}</span>
      </div>
      {extra}
    </div>
  );
}

// Progress frames change the item; the summary only depends on these three fields.
const QueueSummary = memo(function QueueSummary({ title, thumbnail, format }: { title: string; thumbnail?: string; format: string }) {
  return <VideoSummary title={title} thumbnail={thumbnail} extra={<span className="lk-format-badge">{format.toUpperCase()}</span>} />;
});

// A row reads only the fields it draws itself; progress reaches the action area alone.
export const QueueRow = memo(function QueueRow({
  id,
  selectedFormat,
  enabled,
  downloadingIds,
  onDownload,
}: {
  id: string;
  selectedFormat: string;
  enabled: boolean;
  downloadingIds: ReadonlySet<string>;
  onDownload: (v: VideoRecord, startNow?: boolean) => void;
}) {
  const item = useDownloadStore(
    useShallow((s) => {
      const it = s.downloadsById[id];
      return { url: it?.url ?? '', title: it?.title ?? '', thumbnail: it?.thumbnail, format: it?.format ?? '', status: it?.status };
    }),
  );
  const loading = downloadingIds.has(item.url);
  // The item stands in for a video whose id and url are both the item's URL.
  const video = useMemo<VideoRecord>(
    () => ({ id: item.url, url: item.url, title: item.title, thumbnail: item.thumbnail }),
    [item.url, item.title, item.thumbnail],
  );
  return (
    <div className="lk-row lk-queue-row" data-id={id} data-status={item.status}>
      <QueueSummary title={item.title} thumbnail={item.thumbnail} format={item.format} />
      <DownloadAction video={video} selectedFormat={selectedFormat} disabled={!enabled} loading={loading} onDownload={onDownload} />
    </div>
  );
});

const ResultRow = memo(function ResultRow({
  video,
  selectedFormat,
  enabled,
  loading,
  onDownload,
}: {
  video: VideoRecord;
  selectedFormat: string;
  enabled: boolean;
  loading: boolean;
  onDownload: (v: VideoRecord, startNow?: boolean) => void;
}) {
  return (
    <div className="lk-row lk-result-row" data-url={pageUrl(video)}>
      <VideoSummary
        title={video.title}
        thumbnail={video.thumbnail}
        uploader={video.uploader}
        viewCount={video.view_count}
        uploadDate={video.upload_date}
        duration={video.duration}
      />
      <DownloadAction video={video} selectedFormat={selectedFormat} disabled={!enabled} loading={loading} onDownload={onDownload} />
    </div>
  );
});

/** A result row's key: the video's id, else its link, so rows keep their place when others go. */
function resultKey(v: VideoRecord): string {
  return typeof v.id === 'string' && v.id !== '' ? `id:${v.id}` : `url:${pageUrl(v)}`;
}

export function ResultsList(p: ResultsListProps) {
  const queue = useDownloadStore(useShallow((s) => visibleQueueIds(s)));
  const downloadIdByUrl = useDownloadStore((s) => s.downloadIdByUrl);
  const searchResults = useDownloadStore((s) => s.searchResults);
  // Results already queued show in the queue instead; a video listed twice shows once.
  const results = useMemo(() => {
    const seen = new Set<string>();
    return searchResults.filter((r) => {
      const key = resultKey(r);
      if (pageUrl(r) in downloadIdByUrl || seen.has(key)) return false;
      seen.add(key);
      return true;
    });
  }, [searchResults, downloadIdByUrl]);
  const interrupted = useDownloadStore((s) => visibleQueue(s).filter((item) => item.status === 'paused').length);
  const ready = useDownloadStore((s) => readyIds(s).length);
  const [queueOpen, setQueueOpen] = useState(true);
  const [resultsOpen, setResultsOpen] = useState(true);

  const nothingListed = queue.length === 0 && results.length === 0 && p.pendingUrls.length === 0;

  return (
    <div className="lk-results" data-testid="results-list">
      {p.pendingUrls.map((u) => (
        <Placeholder key={u} url={u} />
      ))}
      {queue.length > 0 && (
        <section className="lk-section lk-section-queue">
          <SectionHeader
            label="Descărcări"
            count={queue.length}
            open={queueOpen}
            disabled={!p.enabled}
            onToggle={() => setQueueOpen((o) => !o)}
            extra={
              interrupted > 0 || ready > 0 ? (
                <span className="lk-section-actions">
                  {ready > 0 && (
                    <Button size="small" className="lk-start-all" disabled={!p.enabled} onClick={() => void startAllReady()}>
                      {`Start all (${ready})`}
                    </Button>
                  )}
                  {interrupted > 0 && (
                    <Button size="small" className="lk-resume-all" disabled={!p.enabled} onClick={() => void resumeAll()}>
                      {`Resume all (${interrupted})`}
                    </Button>
                  )}
                </span>
              ) : undefined
            }
          />
          {queueOpen &&
            queue.map((id) => (
              <QueueRow
                key={id}
                id={id}
                selectedFormat={p.selectedFormat}
                enabled={p.enabled}
                downloadingIds={p.downloadingIds}
                onDownload={p.onDownload}
              />
            ))}
        </section>
      )}
      {p.isSearching && nothingListed && (
        <div className="lk-searching">
          <Equalizer bars={5} size="medium" label="Searching…" />
        </div>
      )}
      {results.length > 0 && (
        <section className="lk-section lk-section-results">
          <SectionHeader
            label="Rezultate căutare"
            count={results.length}
            open={resultsOpen}
            disabled={!p.enabled}
            onToggle={() => setResultsOpen((o) => !o)}
            extra={
              <Tip title="Golește rezultatele căutării (Esc)">
                <Button
                  type="text"
                  size="small"
                  icon={<ClearOutlined />}
                  title="Golește rezultatele căutării (Esc)"
                  aria-label="Golește rezultatele căutării (Esc)"
                  disabled={!p.enabled}
                  onClick={p.onClearResults}
                />
              </Tip>
            }
          />
          {resultsOpen &&
            results.map((r) => (
              <ResultRow
                key={resultKey(r)}
                video={r}
                selectedFormat={p.selectedFormat}
                enabled={p.enabled}
                loading={p.downloadingIds.has(r.id)}
                onDownload={p.onDownload}
              />
            ))}
        </section>
      )}
      {p.canLoadMore && (
        <div className="lk-load-more">
          <Button size="small" loading={p.isLoadingMore} disabled={!p.enabled} onClick={p.onLoadMore}>
            Load more results
          </Button>
        </div>
      )}
      {!p.isSearching && nothingListed && (
        <div className="lk-empty">
          <div className="lk-empty-icon">
            <DownloadOutlined />
          </div>
          <div className="lk-empty-title">Paste a YouTube URL or search</div>
          <div className="lk-empty-line">Single videos, playlists, or keyword search — all in one place.</div>
        </div>
      )}
    </div>
  );
}
