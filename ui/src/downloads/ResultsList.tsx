import { CaretRightOutlined, ClearOutlined, CopyOutlined, DownloadOutlined, ToolOutlined } from '@ant-design/icons';
import { observeElementRect, useVirtualizer, type Virtualizer } from '@tanstack/react-virtual';
import { Button } from 'antd';
import { memo, useCallback, useId, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { notify } from '../shell/notify';
import { rowCounts } from './queueState';
import { failureSentence, recoveryText } from './failureText';
import { useDownloadStore } from '../shell/stores/downloadStore';
import { useControllers } from '../shell/pageControllers';
import { visibleQueueIds, type DownloadState } from './downloadState';
import { useShallow } from 'zustand/react/shallow';
import { shallow } from 'zustand/shallow';
import { useStoreLater } from '../shell/stores/useStoreLater';
import { pageUrl, type VideoRecord } from '../shell/types';
import { DownloadAction } from './DownloadAction';
import { Equalizer } from './Equalizer';
import { VideoSummary } from './VideoSummary';
import { Tip } from '../shell/Tip';
import { t as translate, useT } from '../i18n/locale';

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
  /** Runs the failed rows again. */
  onRetryFailed: () => void;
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
  open,
  disabled,
  onToggle,
  extra,
}: {
  label: string;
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
        <span className="lk-label">{label}</span>
      </div>
      {extra}
    </div>
  );
}

// Progress frames change the item; the summary only depends on these three fields.
const QueueSummary = memo(function QueueSummary({ title, thumbnail, format }: { title: string; thumbnail?: string; format: string }) {
  return <VideoSummary title={title} thumbnail={thumbnail} extra={<span className="lk-format-badge">{format.toUpperCase()}</span>} />;
});

/** Copies text: the clipboard where the page may use it, else the selected text of `from`. */
async function copyText(text: string, from: HTMLElement | null): Promise<boolean> {
  try {
    if (navigator.clipboard?.writeText) {
      await navigator.clipboard.writeText(text);
      return true;
    }
  } catch {
    // not allowed here: the selection then
  }
  if (!from) return false;
  const range = document.createRange();
  range.selectNodeContents(from);
  const sel = window.getSelection();
  sel?.removeAllRanges();
  sel?.addRange(range);
  try {
    return document.execCommand('copy');
  } catch {
    return false;
  }
}

/** A failed row's sentence, in the row (on a phone too), with its raw lines under "Details". */
const FailureNote = memo(function FailureNote({ title, sentence, raw }: { title: string; sentence: string; raw?: string }) {
  const [open, setOpen] = useState(false);
  const detailsId = useId();
  const preRef = useRef<HTMLPreElement | null>(null);
  const t = useT();
  const copy = async () => {
    if (await copyText(raw ?? '', preRef.current)) notify.success(translate('failure.copied'), { key: 'copied', duration: 2 });
    else notify.error(translate('failure.copyFailed'), { key: 'copied' });
  };
  return (
    <div className="lk-failure">
      <div className="lk-failure-line">
        <span className="lk-failure-text" dir="auto">
          {sentence}
        </span>
        {raw && (
          <button type="button" className="lk-link-button lk-details-toggle" aria-expanded={open} aria-controls={detailsId} aria-label={t('failure.detailsFor', { title })} onClick={() => setOpen((o) => !o)}>
            {open ? t('failure.hideDetails') : t('failure.details')}
          </button>
        )}
      </div>
      {raw && open && (
        <div className="lk-failure-details" id={detailsId}>
          <pre ref={preRef} className="lk-failure-raw" dir="auto" tabIndex={0} aria-label={t('failure.detailsFor', { title })}>
            {raw}
          </pre>
          <Button size="small" icon={<CopyOutlined />} className="lk-copy-details" aria-label={t('failure.copyFor', { title })} onClick={() => void copy()}>
            {t('failure.copy')}
          </Button>
        </div>
      )}
    </div>
  );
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
  // the failure's sentence is chosen in the selection: a change of language draws the row again
  useT();
  const item = useDownloadStore(
    useShallow((s) => {
      const it = s.downloadsById[id];
      const failed = it?.status === 'failed';
      return {
        url: it?.url ?? '',
        title: it?.title ?? '',
        thumbnail: it?.thumbnail,
        format: it?.format ?? '',
        status: it?.status,
        sentence: failed ? failureSentence(it) : undefined,
        raw: failed ? it.error : undefined,
        recovery: it?.recovery,
      };
    }),
  );
  const loading = downloadingIds.has(item.url);
  // The item stands in for a video whose id and url are both the item's URL.
  const video = useMemo<VideoRecord>(
    () => ({ id: item.url, url: item.url, title: item.title, thumbnail: item.thumbnail }),
    [item.url, item.title, item.thumbnail],
  );
  // A button that goes with a change of status takes the focus with it: the row keeps it instead.
  const rowRef = useRef<HTMLDivElement | null>(null);
  const focusInside = useRef(false);
  useLayoutEffect(() => {
    const row = rowRef.current;
    if (!row || !focusInside.current) return;
    const active = document.activeElement;
    if (!active || active === document.body || !row.contains(active)) row.focus({ preventScroll: true });
  }, [item.status]);
  return (
    <div
      ref={rowRef}
      className="lk-row lk-queue-row"
      data-id={id}
      data-status={item.status}
      tabIndex={-1}
      role="group"
      aria-label={item.title}
      onFocus={() => {
        focusInside.current = true;
      }}
      onBlur={(e) => {
        // leaving for somewhere else; a button that disappears leaves no new target
        if (e.relatedTarget && !e.currentTarget.contains(e.relatedTarget as Node)) focusInside.current = false;
      }}
    >
      <QueueSummary title={item.title} thumbnail={item.thumbnail} format={item.format} />
      <DownloadAction video={video} selectedFormat={selectedFormat} disabled={!enabled} loading={loading} onDownload={onDownload} />
      {item.sentence !== undefined && <FailureNote title={item.title} sentence={item.sentence} raw={item.raw} />}
      {item.recovery && (
        <div className="lk-recovery" dir="auto">
          <ToolOutlined aria-hidden="true" /> {recoveryText(item.recovery)}
        </div>
      )}
    </div>
  );
});

/** Estimated height of a queue row before it is measured (desktop layout, with its gap). */
const QUEUE_ROW_HEIGHT = 64;
const SCREENFUL = { width: 860, height: 720 };

/**
 * The scroll area's size; one not laid out (yet, or ever, as in a page without layout) counts as a
 * screenful. Reported by a resize observer, whose first report comes once the page is laid out:
 * asking the size when the list is first drawn would lay the page out in the middle of that
 * commit. Until then the list takes the area for a screenful.
 */
function observeScrollRect(instance: Virtualizer<HTMLDivElement, Element>, cb: (rect: { width: number; height: number }) => void) {
  const report = (rect: { width: number; height: number }) => cb(rect.height > 0 ? { width: Math.round(rect.width), height: Math.round(rect.height) } : SCREENFUL);
  const element = instance.scrollElement;
  const Observer = instance.targetWindow?.ResizeObserver;
  if (!element || !Observer) return observeElementRect(instance, report);
  const observer = new Observer((entries) => {
    const box = entries[entries.length - 1]?.borderBoxSize?.[0];
    report(box ? { width: box.inlineSize, height: box.blockSize } : element.getBoundingClientRect());
  });
  observer.observe(element, { box: 'border-box' });
  return () => observer.disconnect();
}

/**
 * A row's height: from the resize observer when it reports (no layout forced), else what is known
 * of the row already, else the estimate. A row is drawn at its estimate first and moves, if it must,
 * when the observer reports in the same frame.
 */
function measureRow(el: Element, entry: ResizeObserverEntry | undefined, instance: Virtualizer<HTMLDivElement, Element>): number {
  const box = entry?.borderBoxSize?.[0];
  if (box) return Math.round(box.blockSize);
  if (entry) return Math.round(entry.contentRect.height);
  const key = instance.options.getItemKey(instance.indexFromElement(el));
  return instance.itemSizeCache.get(key) ?? QUEUE_ROW_HEIGHT;
}

/** The queue's rows, drawn only near the view: a queue of thousands scrolls like one of ten. */
/** The elements that come before `list` inside `scroller`: its earlier siblings and its ancestors' earlier siblings. */
function above(list: Element, scroller: Element): Element[] {
  const found: Element[] = [];
  for (let node: Element | null = list; node && node !== scroller; node = node.parentElement) {
    for (let prev = node.previousElementSibling; prev; prev = prev.previousElementSibling) found.push(prev);
  }
  return found;
}

function VirtualQueue({
  ids,
  scrollRef,
  aboveKey,
  ...rowProps
}: {
  ids: string[];
  scrollRef: React.RefObject<HTMLDivElement | null>;
  /** Changes when elements come or go above the list (the placeholders of links being looked up). */
  aboveKey: number;
  selectedFormat: string;
  enabled: boolean;
  downloadingIds: ReadonlySet<string>;
  onDownload: (v: VideoRecord, startNow?: boolean) => void;
}) {
  const listRef = useRef<HTMLDivElement | null>(null);
  const [margin, setMargin] = useState(0);
  // The same function while the rows are the same: a new one makes the list re-place every row.
  const getItemKey = useCallback((i: number) => ids[i], [ids]);
  // eslint-disable-next-line react-hooks/incompatible-library -- a note for the React Compiler, which does not build this page
  const virtualizer = useVirtualizer({
    count: ids.length,
    getScrollElement: () => scrollRef.current,
    estimateSize: () => QUEUE_ROW_HEIGHT,
    getItemKey,
    measureElement: measureRow,
    overscan: 6,
    scrollMargin: margin,
    initialRect: SCREENFUL,
    observeElementRect: observeScrollRect,
  });
  // Where the list begins inside the scrolled area: placeholders and the section's header are above
  // it. Measured by a resize observer watching what is above, which reports once the page is laid
  // out (first when the list is drawn, then whenever anything above changes size), so nothing is
  // laid out twice; never when rows come or go (they come below it: a measure then would lay
  // thousands of new rows out once more for each change) nor while merely scrolling, where a
  // measure each frame would lay the new rows out in the middle of drawing them.
  useLayoutEffect(() => {
    const list = listRef.current;
    const scroller = scrollRef.current;
    if (!list || !scroller) return;
    const measure = () => {
      const top = list.getBoundingClientRect().top - scroller.getBoundingClientRect().top + scroller.scrollTop;
      setMargin((m) => (Math.abs(top - m) >= 1 ? top : m));
    };
    const before = above(list, scroller);
    if (typeof ResizeObserver === 'undefined' || before.length === 0) {
      measure();
      return;
    }
    // The observer's first report comes once the page is laid out: measuring here instead would
    // lay the page out in the middle of this commit (with the list's first rows, tens of ms).
    const observer = new ResizeObserver(measure);
    for (const el of before) observer.observe(el);
    return () => observer.disconnect();
  }, [scrollRef, aboveKey]);
  const items = virtualizer.getVirtualItems();
  return (
    <div ref={listRef} className="lk-queue-list" style={{ height: virtualizer.getTotalSize(), position: 'relative' }}>
      {items.map((v) => (
        <div
          key={v.key}
          data-index={v.index}
          ref={virtualizer.measureElement}
          className="lk-queue-item"
          style={{ position: 'absolute', top: 0, left: 0, right: 0, transform: `translateY(${v.start - virtualizer.options.scrollMargin}px)` }}
        >
          <QueueRow id={ids[v.index]} {...rowProps} />
        </div>
      ))}
    </div>
  );
}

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

/** What the list draws of the queue. */
const listView = (s: DownloadState) => ({ queue: visibleQueueIds(s), downloadIdByUrl: s.downloadIdByUrl, counts: rowCounts(s) });

export function ResultsList(p: ResultsListProps) {
  // Rows that come in thousands are drawn in a render that yields to input and frames. The ids
  // and the counts are the same objects while their content is the same.
  const { queue, downloadIdByUrl, counts } = useStoreLater(useDownloadStore, listView, shallow);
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
  const [queueOpen, setQueueOpen] = useState(true);
  const [resultsOpen, setResultsOpen] = useState(true);
  const scrollRef = useRef<HTMLDivElement | null>(null);

  const t = useT();
  const nothingListed = queue.length === 0 && results.length === 0 && p.pendingUrls.length === 0;
  const { queue: actions } = useControllers();
  // The queue header's buttons, each shown while there are rows it acts on; Cancel all works while
  // the page is busy too.
  const headerActions = [
    { count: counts.ready, className: 'lk-start-all', label: t('list.startAll', { count: counts.ready }), run: () => void actions.startAllReady() },
    { count: counts.interrupted, className: 'lk-resume-all', label: t('list.resumeAll', { count: counts.interrupted }), run: () => void actions.resumeAll() },
    { count: counts.active, className: 'lk-cancel-all', label: t('list.cancelAll'), run: () => void actions.cancelAll(), always: true },
    { count: counts.failed, className: 'lk-retry-failed', label: t('list.retryFailed', { count: counts.failed }), run: p.onRetryFailed },
    { count: counts.finished, className: 'lk-clear-finished', label: t('list.clearFinished', { count: counts.finished }), run: () => void actions.clearFinished() },
  ];

  return (
    <div className="lk-results" data-testid="results-list" ref={scrollRef}>
      {p.pendingUrls.map((u) => (
        <Placeholder key={u} url={u} />
      ))}
      {/* Drawn, hidden, while the queue is empty: the list is then in place before its first rows
          come (putting it in place asks the page's layout, which would otherwise be worked out
          in the middle of drawing the first rows of a big selection). */}
      <section className="lk-section lk-section-queue" aria-label={t('list.downloads')} hidden={queue.length === 0}>
        <SectionHeader
          label={t('list.downloadsCount', { count: queue.length })}
          open={queueOpen}
          disabled={!p.enabled}
          onToggle={() => setQueueOpen((o) => !o)}
          extra={
            <span className="lk-section-actions">
              {headerActions
                .filter((a) => a.count > 0)
                .map((a) => (
                  <Button key={a.className} size="small" className={a.className} disabled={a.always ? undefined : !p.enabled} onClick={a.run}>
                    {a.label}
                  </Button>
                ))}
            </span>
          }
        />
        {queueOpen && (
          <VirtualQueue
            ids={queue}
            scrollRef={scrollRef}
            aboveKey={p.pendingUrls.length}
            selectedFormat={p.selectedFormat}
            enabled={p.enabled}
            downloadingIds={p.downloadingIds}
            onDownload={p.onDownload}
          />
        )}
      </section>
      {p.isSearching && nothingListed && (
        <div className="lk-searching">
          <Equalizer bars={5} size="medium" label={t('list.searching')} />
        </div>
      )}
      {results.length > 0 && (
        <section className="lk-section lk-section-results" aria-label={t('list.results')}>
          <SectionHeader
            label={t('list.resultsCount', { count: results.length })}
            open={resultsOpen}
            disabled={!p.enabled}
            onToggle={() => setResultsOpen((o) => !o)}
            extra={
              <Tip title={t('list.clearResults')}>
                <Button
                  type="text"
                  size="small"
                  icon={<ClearOutlined />}
                  title={t('list.clearResults')}
                  aria-label={t('list.clearResults')}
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
            {t('list.loadMore')}
          </Button>
        </div>
      )}
      {!p.isSearching && nothingListed && (
        <div className="lk-empty">
          <div className="lk-empty-icon">
            <DownloadOutlined />
          </div>
          <div className="lk-empty-title">{t('list.emptyTitle')}</div>
          <div className="lk-empty-line">{t('list.emptyLine')}</div>
        </div>
      )}
    </div>
  );
}
