// The server's folder picker and folder choice are fetched on first use, or as soon as the page
// knows it runs on a server, so that they open while the server is away too (their calls then
// wait for it).
import { lazyPart } from '../shell/lazyPart';

const part = lazyPart(() => import('./FolderPicker'));
export const FolderPicker = part.Part;

export function prefetchServerParts(): void {
  void part.load().catch(() => undefined);
  void import('./serverFolder').catch(() => undefined);
}
