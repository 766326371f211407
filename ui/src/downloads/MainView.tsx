import { ClearOutlined, CloseCircleFilled, FolderOpenOutlined, SearchOutlined } from '@ant-design/icons';
import { Button } from 'antd';
import { Suspense, useCallback, useEffect, useEffectEvent, useRef, useState } from 'react';
import { cleanSearchText } from '../search/cleanSearchText';
import { useFace } from '../shell/face';
import { notify } from '../shell/notify';
import { lazyPart } from '../shell/lazyPart';
import { useControllers } from '../shell/pageControllers';
import { useControllerState } from '../shell/stores/controllerStore';
import { useDownloadStore } from '../shell/stores/downloadStore';
import { useSettingsStore } from '../shell/stores/settingsStore';
import { selectedFormat as formatFor } from './downloadController';
import { extractLinks, isChannelUrl } from './linkRules';
import { ResultsList } from './ResultsList';
import { t as translate, useT } from '../i18n/locale';
import { macArg } from '../i18n/platform';

const playlistModal = lazyPart(() => import('../search/PlaylistModal'));
export const loadPlaylistModal = playlistModal.load;
const PlaylistModal = playlistModal.Part;
const tagEditor = lazyPart(() => import('./TagEditor'));
const TagEditor = tagEditor.Part;

/** Whether a text holds at least one YouTube link (it is then queued, not searched). */
const isLink = (t: string) => extractLinks(t).length > 0;

/** The text of a drop (a link list first), or null when it holds none (files, images). */
function droppedText(dt: DataTransfer, read = false): string | null {
  const types = Array.from(dt.types ?? []);
  if (!types.includes('text/uri-list') && !types.includes('text/plain')) return null;
  // during dragover the data cannot be read yet; only its kinds
  if (!read) return '';
  return dt.getData('text/uri-list') || dt.getData('text/plain') || '';
}

/** A drop of text into a field of a dialog or drawer is that field's own. */
function dropBelongsElsewhere(e: DragEvent): boolean {
  const t = e.target;
  if (!(t instanceof Element) || !t.closest('.ant-modal-root, .ant-modal, .ant-drawer, [role="dialog"]')) return false;
  return t instanceof HTMLInputElement || t instanceof HTMLTextAreaElement || (t instanceof HTMLElement && t.isContentEditable);
}

/** True when a paste lands somewhere the page must leave alone. */
function pasteBelongsElsewhere(target: EventTarget | null, mainInput: HTMLElement | null): boolean {
  if (!(target instanceof Element)) return false;
  if (target.closest('.ant-modal-root, .ant-modal, .ant-drawer, [role="dialog"]')) return true;
  if (mainInput && (target === mainInput || mainInput.contains(target))) return false;
  if (target instanceof HTMLInputElement || target instanceof HTMLTextAreaElement) return true;
  return target instanceof HTMLElement && target.isContentEditable;
}

/** True while a drawer, a dialog or a drop-down list is open. */
function overlayOpen(): boolean {
  return !!document.querySelector(
    '.ant-drawer-open, .ant-modal-wrap:not([style*="display: none"]) .ant-modal, .ant-select-dropdown:not(.ant-select-dropdown-hidden)',
  );
}

export function MainView({ enabled }: { enabled: boolean }) {
  const { downloads: controller, search, queue, tags, watched } = useControllers();
  const watchedItems = useControllerState(watched).items;
  // Links watched from the playlist dialog in this session (the back end may list them under another form).
  const [watchedNow, setWatchedNow] = useState<ReadonlySet<string>>(() => new Set());
  const t = useT();
  // Links held while the tools were being set up are queued as soon as they are ready.
  useEffect(() => controller.setEnabled(enabled), [controller, enabled]);
  const ctl = useControllerState(controller);
  // The dialog's module is loaded the first time a playlist is opened, then kept.
  const [playlistUsed, setPlaylistUsed] = useState(false);
  if (ctl.playlistModalVisible && !playlistUsed) setPlaylistUsed(true);
  // The tag form's module likewise, the first time it opens.
  const tagsOpen = useControllerState(tags).open;
  const [tagsUsed, setTagsUsed] = useState(false);
  if (tagsOpen && !tagsUsed) setTagsUsed(true);

  const searchState = useControllerState(search);

  const downloadPath = useSettingsStore((s) => s.downloadPath);
  const preferredFormat = useSettingsStore((s) => s.preferredFormat);
  const defaultAudioFormat = useSettingsStore((s) => s.defaultAudioFormat);
  const format = formatFor({ preferredFormat, defaultAudioFormat });
  const searchResults = useDownloadStore((s) => s.searchResults);

  const [text, setText] = useState('');
  const inputRef = useRef<HTMLInputElement | null>(null);

  // The slow-search notice lives as long as this view.
  useEffect(() => search.watchFallback(), [search]);

  const clearResults = search.clear;

  const submit = useCallback(
    (raw: string) => {
      if (!enabled) return;
      const value = raw.trim();
      if (!value) return;
      if (isLink(value)) {
        setText('');
        void controller.handleUrlDownload(value);
      } else {
        void search.search(value);
      }
    },
    [controller, search, enabled],
  );

  // Paste anywhere: links are downloaded (each one once), other text is tidied and searched.
  // While the tools are being set up, links are kept and queued once they are ready.
  const onPaste = useEffectEvent((e: ClipboardEvent) => {
    if (pasteBelongsElsewhere(e.target, inputRef.current)) return;
    const pasted = (e.clipboardData?.getData('text') ?? '').trim();
    if (!pasted) return;
    if (!enabled) {
      if (isLink(pasted)) {
        e.preventDefault();
        controller.holdLinks(pasted);
      }
      return;
    }
    e.preventDefault();
    if (isLink(pasted)) {
      setText('');
      void controller.handleUrlDownload(pasted);
    } else {
      const cleaned = cleanSearchText(pasted);
      setText(cleaned);
      void search.search(cleaned);
    }
  });
  useEffect(() => {
    const listener = (e: ClipboardEvent) => onPaste(e);
    document.addEventListener('paste', listener, true);
    return () => document.removeEventListener('paste', listener, true);
  }, []);

  // Links dropped anywhere on the window are queued; the window itself never follows a drop.
  const takeDroppedLinks = useEffectEvent((text: string) => {
    if (!enabled) controller.holdLinks(text);
    else void controller.handleUrlDownload(text);
  });
  useEffect(() => {
    const onDragOver = (e: DragEvent) => {
      if (dropBelongsElsewhere(e)) return;
      e.preventDefault();
      if (e.dataTransfer) e.dataTransfer.dropEffect = droppedText(e.dataTransfer) === null ? 'none' : 'copy';
    };
    const onDrop = (e: DragEvent) => {
      if (dropBelongsElsewhere(e)) return;
      e.preventDefault();
      const text = e.dataTransfer ? droppedText(e.dataTransfer, true) : null;
      if (!text || !isLink(text)) {
        if (text !== null) notify.warning(translate('main.noLinkDropped'), { key: 'drop' });
        return;
      }
      takeDroppedLinks(text);
    };
    window.addEventListener('dragover', onDragOver);
    window.addEventListener('drop', onDrop);
    return () => {
      window.removeEventListener('dragover', onDragOver);
      window.removeEventListener('drop', onDrop);
    };
  }, []);

  // Escape clears the results when nothing else is open.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      if (controller.snapshot().playlistModalVisible || overlayOpen()) return;
      if (!search.hasResults()) return;
      clearResults();
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, [controller, search, clearResults]);

  const showSearch = text.trim() !== '' && !isLink(text.trim());

  // On a server the tag chooses the folder (there is no desktop to open it on).
  const onServer = useFace() === 'server';
  const openDownloadFolder = () => {
    if (enabled) queue.openDownloadFolder();
  };
  const folderTag = downloadPath ? (
    <span
      className={enabled ? 'lk-tag lk-folder-tag' : 'lk-tag lk-folder-tag lk-folder-tag-disabled'}
      title={onServer ? t('main.chooseFolderTitle') : t('main.openFolderTitle', { mac: macArg() })}
      role="button"
      tabIndex={enabled ? 0 : -1}
      aria-disabled={!enabled}
      aria-label={t(onServer ? 'main.chooseFolderLabel' : 'main.openFolderLabel', { path: downloadPath })}
      onClick={openDownloadFolder}
      onKeyDown={(e) => {
        if (e.key === 'Enter' || e.key === ' ') {
          e.preventDefault();
          openDownloadFolder();
        }
      }}
    >
      <FolderOpenOutlined />
      <span className="lk-folder-path">{downloadPath}</span>
    </span>
  ) : (
    <span className="lk-tag lk-folder-tag-missing">{t('main.noFolder')}</span>
  );

  return (
    <div className={enabled ? 'lk-main' : 'lk-main lk-main-disabled'} aria-disabled={!enabled}>
      <section className="lk-card" aria-labelledby="lk-card-title">
        <div className="lk-card-head">
          <h2 className="lk-card-title" id="lk-card-title">
            {t('main.title')}
          </h2>
          <div className="lk-card-extra">{folderTag}</div>
        </div>
        <div className="lk-card-main lk-card-body">
          <div className="lk-input-bar">
            <label htmlFor="lk-main-input" className="lk-visually-hidden">
              {t('main.inputLabel')}
            </label>
            <span className={enabled ? 'lk-main-input' : 'lk-main-input lk-main-input-disabled'}>
              <SearchOutlined className="lk-main-input-prefix" />
              <input
                id="lk-main-input"
                ref={inputRef}
                type="text"
                placeholder={t('main.inputPlaceholder')}
                disabled={!enabled}
                value={text}
                onChange={(e) => setText(e.target.value)}
                onKeyDown={(e) => {
                  if (e.key !== 'Enter' || e.nativeEvent.isComposing) return;
                  // The key's own default goes too: a dialog this Enter opens takes the focus at
                  // once, and the key press that follows would activate its focused Close button.
                  e.preventDefault();
                  submit(text);
                }}
              />
              {text !== '' && enabled && (
                <button type="button" className="lk-main-input-clear" aria-label={t('main.clearText')} onClick={() => setText('')}>
                  <CloseCircleFilled />
                </button>
              )}
            </span>
            {showSearch && (
              <Button
                className="lk-cta"
                icon={<SearchOutlined />}
                loading={searchState.isSearching}
                disabled={!enabled}
                onClick={() => submit(text)}
              >
                {t('main.search')}
              </Button>
            )}
            {searchResults.length > 0 && (
              <Button
                icon={<ClearOutlined />}
                disabled={!enabled}
                onClick={() => {
                  setText('');
                  clearResults();
                }}
              >
                {t('main.clear')}
              </Button>
            )}
          </div>
          <ResultsList
            enabled={enabled}
            selectedFormat={format}
            pendingUrls={ctl.pendingUrls}
            downloadingIds={ctl.downloadingIds}
            onDownload={controller.handleDownloadVideo}
            isSearching={searchState.isSearching}
            canLoadMore={search.canLoadMore(searchResults)}
            isLoadingMore={searchState.isLoadingMore}
            onLoadMore={search.loadMore}
            onClearResults={clearResults}
            onRetryFailed={() => void controller.retryFailedRows()}
          />
        </div>
      </section>
      {tagsUsed && (
        <Suspense fallback={null}>
          <TagEditor />
        </Suspense>
      )}
      {playlistUsed && (
        <Suspense fallback={null}>
          <PlaylistModal
            open={ctl.playlistModalVisible}
            loading={ctl.playlistLoading}
            playlist={ctl.playlistInfo}
            selected={ctl.selectedVideos}
            onSelectionChange={controller.setSelectedVideos}
            onClose={controller.closePlaylistModal}
            onDownloadSelected={controller.downloadSelectedFromPlaylist}
            watchKind={ctl.playlistUrl ? (isChannelUrl(ctl.playlistUrl) ? 'channel' : 'playlist') : null}
            watching={!!ctl.playlistUrl && (watchedNow.has(ctl.playlistUrl) || watchedItems.some((s) => s.url === ctl.playlistUrl))}
            onWatch={() => {
              const url = ctl.playlistUrl;
              if (!url) return;
              void watched.watch(url, isChannelUrl(url) ? 'channel' : 'playlist').then((record) => {
                if (record) setWatchedNow((s) => new Set([...s, url]));
              });
            }}
          />
        </Suspense>
      )}
    </div>
  );
}
