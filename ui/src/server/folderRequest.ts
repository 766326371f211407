// The page's own folder picker, for a server's page (there is no native dialog on a server):
// `pickServerFolder` opens the dialog and settles with the chosen folder's absolute path, or
// null when it was closed. One request at a time: a second one while the dialog is open ends
// the first as closed.
import { create } from 'zustand';

export interface FolderRequest {
  id: number;
  /** The folder to start in (an absolute path; the downloads folder when it lies elsewhere). */
  start: string;
  settle: (path: string | null) => void;
}

export const useFolderRequest = create<{ request: FolderRequest | null }>()(() => ({ request: null }));

let nextRequest = 1;

export function pickServerFolder(start = ''): Promise<string | null> {
  return new Promise((resolve) => {
    useFolderRequest.getState().request?.settle(null);
    const request: FolderRequest = {
      id: nextRequest++,
      start,
      settle: (path) => {
        if (useFolderRequest.getState().request === request) useFolderRequest.setState({ request: null });
        resolve(path);
      },
    };
    useFolderRequest.setState({ request });
  });
}

/**
 * The path of `folder` relative to `root` ("/"-separated, "" for the root itself), or null when it
 * does not lie inside it.
 */
export function relativeInside(root: string, folder: string): string | null {
  const trim = (p: string) => (p.length > 1 ? p.replace(/\/+$/, '') : p);
  const r = trim(root);
  const f = trim(folder);
  if (!r || !f) return null;
  if (f === r) return '';
  const prefix = r.endsWith('/') ? r : r + '/';
  return f.startsWith(prefix) ? f.slice(prefix.length) : null;
}

/** One step down into `name`, or up to the parent ("" stays the root). */
export function childPath(path: string, name: string): string {
  return path ? `${path}/${name}` : name;
}

export function parentPath(path: string): string {
  const at = path.lastIndexOf('/');
  return at < 0 ? '' : path.slice(0, at);
}
