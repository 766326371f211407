import { DownloadOutlined, EyeOutlined, UnorderedListOutlined } from '@ant-design/icons';
import { useVirtualizer } from '@tanstack/react-virtual';
import { Badge, Button, Checkbox, Modal } from 'antd';
import { memo, useCallback, useLayoutEffect, useRef } from 'react';
import { formatDuration } from '../downloads/format';
import { VideoSummary } from '../downloads/VideoSummary';
import { useT } from '../i18n/locale';
import type { PlaylistInfo, VideoRecord } from '../shell/types';

export const PLAYLIST_LIST_HEIGHT = 400;
const ROW_HEIGHT = 52;
export const PLACEHOLDER_WIDTHS = ['58%', '86%', '70%', '92%', '64%', '80%', '74%', '90%', '66%'];

export interface PlaylistModalProps {
  open: boolean;
  loading: boolean;
  playlist: PlaylistInfo | null;
  selected: ReadonlySet<string>;
  onSelectionChange: (ids: ReadonlySet<string>) => void;
  onClose: () => void;
  onDownloadSelected: () => void;
  /** What the link is, for "Watch this playlist" or "Watch this channel"; no button without it. */
  watchKind?: 'playlist' | 'channel' | null;
  /** Already watched (or just now): the button says so. */
  watching?: boolean;
  onWatch?: () => void;
}

function LoadingRows() {
  return (
    <div className="lk-pl-loading" style={{ height: PLAYLIST_LIST_HEIGHT }} aria-busy="true">
      {PLACEHOLDER_WIDTHS.map((w, i) => (
        <div key={i} className="lk-pl-ph-row">
          <span className="lk-shimmer lk-pl-ph-num" />
          <div className="lk-pl-ph-lines">
            <span className="lk-shimmer lk-ph-bar" style={{ width: w }} />
            <span className="lk-shimmer lk-ph-bar" style={{ width: 110 }} />
          </div>
          <span className="lk-shimmer lk-pl-ph-check" />
        </div>
      ))}
    </div>
  );
}

const EntryRow = memo(function EntryRow({
  entry,
  index,
  checked,
  onToggle,
}: {
  entry: VideoRecord;
  index: number;
  checked: boolean;
  onToggle: (id: string) => void;
}) {
  const dur = formatDuration(entry.duration);
  const t = useT();
  return (
    <div className="lk-pl-row" data-index={index}>
      <span className="lk-pl-num">{t('playlist.number', { number: index + 1 })}</span>
      <div className="lk-pl-summary">
        <VideoSummary title={entry.title} uploader={entry.uploader} showThumbnail={false} />
      </div>
      {dur && <span className="lk-pl-duration">{dur}</span>}
      <Checkbox checked={checked} onChange={() => onToggle(entry.id)} aria-label={t('playlist.selectLabel', { title: entry.title })} />
    </div>
  );
});

function EntryList({
  playlist,
  selected,
  onSelectionChange,
}: {
  playlist: PlaylistInfo;
  selected: ReadonlySet<string>;
  onSelectionChange: (ids: ReadonlySet<string>) => void;
}) {
  const scrollRef = useRef<HTMLDivElement | null>(null);
  // The toggle reads the selection through a ref, so that it stays one function and the rows
  // whose box did not change are not drawn again.
  const selectedRef = useRef(selected);
  useLayoutEffect(() => {
    selectedRef.current = selected;
  }, [selected]);
  // eslint-disable-next-line react-hooks/incompatible-library -- a note for the React Compiler, which does not build this page
  const virtualizer = useVirtualizer({
    count: playlist.entries.length,
    getScrollElement: () => scrollRef.current,
    estimateSize: () => ROW_HEIGHT,
    overscan: Math.ceil(200 / ROW_HEIGHT),
    initialRect: { width: 760, height: PLAYLIST_LIST_HEIGHT },
  });
  const toggle = useCallback(
    (id: string) => {
      const next = new Set(selectedRef.current);
      if (next.has(id)) next.delete(id);
      else next.add(id);
      onSelectionChange(next);
    },
    [onSelectionChange],
  );
  return (
    <div className="lk-pl-box">
      <div ref={scrollRef} className="lk-pl-scroll" style={{ height: PLAYLIST_LIST_HEIGHT }} data-testid="playlist-scroll">
        <div style={{ height: virtualizer.getTotalSize(), position: 'relative' }}>
          {virtualizer.getVirtualItems().map((v) => {
            const entry = playlist.entries[v.index];
            return (
              <div
                key={v.key}
                className="lk-pl-item"
                style={{ position: 'absolute', top: 0, left: 0, right: 0, height: v.size, transform: `translateY(${v.start}px)` }}
              >
                <EntryRow entry={entry} index={v.index} checked={selected.has(entry.id)} onToggle={toggle} />
              </div>
            );
          })}
        </div>
      </div>
    </div>
  );
}

export default function PlaylistModal(p: PlaylistModalProps) {
  const t = useT();
  const count = p.selected.size;
  const entries = p.playlist?.entries ?? [];
  return (
    <Modal
      open={p.open}
      width={800}
      onCancel={p.onClose}
      className="lk-playlist-modal"
      title={
        <span className="lk-pl-title">
          <UnorderedListOutlined />
          <span>{p.playlist?.title ?? t('playlist.title')}</span>
          <Badge count={count} showZero color="#52c41a" overflowCount={99999} />
        </span>
      }
      footer={[
        ...(p.watchKind && p.onWatch
          ? [
              <Button
                key="watch"
                className="lk-pl-watch"
                icon={<EyeOutlined />}
                disabled={p.loading || !p.playlist || p.watching}
                title={t('playlist.watchHint')}
                onClick={p.onWatch}
              >
                {p.watching ? t('playlist.watching') : t('playlist.watch', { kind: p.watchKind })}
              </Button>,
            ]
          : []),
        <Button key="none" disabled={p.loading} onClick={() => p.onSelectionChange(new Set())}>
          {t('playlist.deselectAll')}
        </Button>,
        <Button key="all" disabled={p.loading} onClick={() => p.onSelectionChange(new Set(entries.map((e) => e.id)))}>
          {t('playlist.selectAll')}
        </Button>,
        <Button key="cancel" onClick={p.onClose}>
          {t('common.cancel')}
        </Button>,
        <Button
          key="go"
          type="primary"
          className="lk-cta"
          icon={<DownloadOutlined />}
          disabled={p.loading || count === 0}
          onClick={p.onDownloadSelected}
        >
          {t('playlist.downloadSelected', { count })}
        </Button>,
      ]}
    >
      {p.loading || !p.playlist ? (
        <LoadingRows />
      ) : (
        <>
          <div className="lk-pl-byline">{t('playlist.byline', { uploader: p.playlist.uploader, count: entries.length })}</div>
          <EntryList playlist={p.playlist} selected={p.selected} onSelectionChange={p.onSelectionChange} />
        </>
      )}
    </Modal>
  );
}
