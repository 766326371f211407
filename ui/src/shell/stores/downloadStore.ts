// The download queue and the search results. The store only holds them: every change is a plain
// function of downloads/downloadState.ts, applied by a controller through the accessor it is
// given; views read the state with selectors.
import { create } from 'zustand';
import { EMPTY_DOWNLOADS, type DownloadState } from '../../downloads/downloadState';

export const useDownloadStore = create<DownloadState>()(() => EMPTY_DOWNLOADS);
