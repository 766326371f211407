// The page's one polite live region: status changes (a download queued, started, done, failed)
// are read out by screen readers from here, a few at a time, never stealing the user's place.
import { create } from 'zustand';

interface AnnounceState {
  text: string;
}

export const useAnnouncement = create<AnnounceState>()(() => ({ text: '' }));

const GATHER_MS = 250;
const MAX_SAID = 3;
let waiting: string[] = [];
let timer: ReturnType<typeof setTimeout> | null = null;

/** What goes out for the lines gathered within a moment: the first few, then how many more. */
export function announcementText(lines: readonly string[]): string {
  const said = lines.slice(0, MAX_SAID).join('. ');
  const more = lines.length - MAX_SAID;
  return more > 0 ? `${said}. And ${more} more` : said;
}

/** Says a status change through the live region (changes within a moment are said together). */
export function announce(line: string): void {
  if (!line) return;
  waiting.push(line);
  if (timer !== null) return;
  timer = setTimeout(() => {
    timer = null;
    const lines = waiting;
    waiting = [];
    // The same words twice in a row would not be read again: a zero-width change makes them new.
    const text = announcementText(lines);
    useAnnouncement.setState((s) => ({ text: text === s.text ? `${text}\u200b` : text }));
  }, GATHER_MS);
}

/** Forgets lines not yet said and what was said last (a new page, or a test's fresh start). */
export function resetAnnouncements(): void {
  if (timer !== null) clearTimeout(timer);
  timer = null;
  waiting = [];
  useAnnouncement.setState({ text: '' });
}

/** The region itself, drawn once by the layout. */
export function LiveRegion() {
  const text = useAnnouncement((s) => s.text);
  return (
    <div className="lk-visually-hidden" role="status" aria-live="polite" aria-atomic="true" data-testid="live-region">
      {text}
    </div>
  );
}
