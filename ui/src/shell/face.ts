// Where the page runs: in the application window, in the dev host, or served by `larkspur serve`
// to a browser that may be on another machine. A server's page cannot open folders on the
// user's desktop or show a native folder dialog: it lists the server's folders itself and hands
// finished files to the browser instead.
import { create } from 'zustand';
import { invoke } from './bridge';
import { errorText } from './errorText';

export type Face = 'window' | 'devhost' | 'server';

interface FaceState {
  face: Face;
  /** True once the back end answered (or showed it has no answer: an older back end). */
  known: boolean;
}

/** Until the back end says otherwise, the page behaves as in the window. */
export const useFaceStore = create<FaceState>()(() => ({ face: 'window', known: false }));

const FACES: ReadonlySet<string> = new Set(['window', 'devhost', 'server']);

/**
 * Asks the back end once which face the page has. A back end without the question (an unknown
 * facility) is the window's; a failed connection leaves the face unknown, to be asked again.
 */
export async function learnFace(ask: () => Promise<unknown> = () => invoke('shell.face')): Promise<Face> {
  const now = useFaceStore.getState();
  if (now.known) return now.face;
  let face: Face;
  try {
    const answer = await ask();
    face = typeof answer === 'string' && FACES.has(answer) ? (answer as Face) : 'window';
  } catch (err) {
    if (!/ not found$/.test(errorText(err))) return useFaceStore.getState().face;
    face = 'window';
  }
  useFaceStore.setState({ face, known: true });
  return face;
}

export function useFace(): Face {
  return useFaceStore((s) => s.face);
}

export function isServerFace(): boolean {
  return useFaceStore.getState().face === 'server';
}

/** Where a server hands out a completed download's file. */
export function savedFileAddress(downloadId: string): string {
  return `/files/${encodeURIComponent(downloadId)}`;
}
