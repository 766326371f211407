// Runs keyword searches, loads more results, and shows the slow-search notice.
import { listen, type Unlisten } from '../shell/bridge';
import { errorText } from '../shell/errorText';
import { notify } from '../shell/notify';
import { clearResults, setSearchResults, type DownloadState } from '../downloads/downloadState';
import { ControllerStore } from '../shell/stores/controllerStore';
import type { StateAccess } from '../shell/stores/stateAccess';
import type { VideoRecord } from '../shell/types';
import { t } from '../i18n/locale';

/** The back end's reason for the slower search, in the language in use (an unknown one stays as it is). */
function fallbackText(reason: string): string {
  if (reason.startsWith('Fast search unavailable')) return t('search.fallbackFailed');
  if (reason.startsWith('Fast search returned nothing')) return t('search.fallbackEmpty');
  return reason;
}

export interface SearchState {
  isSearching: boolean;
  isLoadingMore: boolean;
  searchLimit: number;
  lastQuery: string;
}

export interface SearchDeps {
  searchYouTube: (query: string, limit: number) => Promise<VideoRecord[]>;
  /** Where the results go. */
  downloads: StateAccess<DownloadState>;
}

export const SEARCH_KEY = 'search';
const PAGE = 10;

export class SearchController extends ControllerStore<SearchState> {
  constructor(private readonly deps: SearchDeps) {
    super({ isSearching: false, isLoadingMore: false, searchLimit: PAGE, lastQuery: '' });
  }

  /** Raised by every search, "Load more" and clear; an answer for an older number is dropped. */
  private generation = 0;

  private get state(): SearchState {
    return this.snapshot();
  }

  search = async (text: string): Promise<void> => {
    const query = text.trim();
    if (!query) {
      notify.warning(t('search.empty'));
      return;
    }
    const gen = ++this.generation;
    const limit = query !== this.state.lastQuery ? PAGE : this.state.searchLimit;
    this.update({ isSearching: true, isLoadingMore: false, searchLimit: limit, lastQuery: query });
    this.showResults([]);
    notify.loading(t('search.searching', { query }), { key: SEARCH_KEY });
    try {
      const results = await this.deps.searchYouTube(query, limit);
      if (gen !== this.generation) return;
      if (Array.isArray(results) && results.length > 0) {
        this.showResults(results);
        notify.success(t('search.found', { count: results.length }), { key: SEARCH_KEY, duration: 2 });
      } else {
        notify.warning(t('search.none'), { key: SEARCH_KEY, duration: 3 });
      }
    } catch (err) {
      if (gen === this.generation) notify.error(t('search.failed', { error: errorText(err) }), { key: SEARCH_KEY, duration: 3 });
    } finally {
      if (gen === this.generation) this.update({ isSearching: false });
    }
  };

  loadMore = async (): Promise<void> => {
    const query = this.state.lastQuery;
    if (!query) return;
    const gen = ++this.generation;
    const limit = this.state.searchLimit + PAGE;
    this.update({ searchLimit: limit, isLoadingMore: true });
    try {
      const results = await this.deps.searchYouTube(query, limit);
      if (gen !== this.generation) return;
      if (Array.isArray(results) && results.length > 0) this.showResults(results);
    } catch (err) {
      if (gen === this.generation) notify.error(t('search.moreFailed', { error: errorText(err) }));
    } finally {
      if (gen === this.generation) this.update({ isLoadingMore: false });
    }
  };

  /** Empties the results (Clear, Escape); answers still on their way are dropped. */
  clear = (): void => {
    this.generation++;
    this.update({ isSearching: false, isLoadingMore: false });
    this.deps.downloads.change(clearResults);
  };

  private showResults(results: VideoRecord[]): void {
    this.deps.downloads.change((s) => setSearchResults(s, results));
  }

  /** Whether any results are shown. */
  hasResults = (): boolean => this.deps.downloads.read().searchResults.length > 0;

  /** "Load more results" is offered once a search filled its whole limit. */
  canLoadMore(results: readonly unknown[]): boolean {
    return this.state.lastQuery !== '' && results.length > 0 && results.length >= this.state.searchLimit;
  }

  /**
   * Shows each `search_fallback` reason in place of the "Searching" message. Returns the
   * function that ends the subscription, also when called before the subscription is confirmed.
   */
  watchFallback(subscribe: typeof listen = listen): () => void {
    let ended = false;
    let unlisten: Unlisten | null = null;
    void subscribe('search_fallback', (p) => {
      notify.warning(fallbackText(p.reason), { key: SEARCH_KEY, duration: 4 });
    }).then((un) => {
      if (ended) un();
      else unlisten = un;
    });
    return () => {
      ended = true;
      unlisten?.();
      unlisten = null;
    };
  }
}
