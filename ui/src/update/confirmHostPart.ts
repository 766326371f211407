// The update offer's dialog host, fetched with the first offer or while the page is idle.
import { lazyPart } from '../shell/lazyPart';

const part = lazyPart(() => import('./ConfirmHost'));
export const ConfirmHost = part.Part;
export const loadConfirmHost = part.load;
