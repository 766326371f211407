// What a failed row says: the back end's sentence when it gave one, else one made from the raw
// text, which stays whole for "Details".
import { plainError } from '../shell/errorText';
import type { DownloadItem } from '../shell/types';

export const FAILED_TEXT = 'Download failed';
const MAX_SENTENCE = 180;

/** The most telling line of a raw failure: yt-dlp's last "ERROR:" line, else the first line. */
export function shortFailure(raw: string | undefined | null): string {
  if (!raw || !raw.trim()) return '';
  const lines = raw.split('\n').map((l) => l.trim()).filter(Boolean);
  const errors = lines.filter((l) => /(^|\s)ERROR:/.test(l));
  const pick = errors.length ? errors[errors.length - 1].slice(errors[errors.length - 1].indexOf('ERROR:')) : lines[0];
  let words = plainError(pick)
    // yt-dlp's request to report, and the exception behind its words, are no help here
    .replace(/;?\s*please report this issue.*$/i, '')
    .replace(/\s*\(caused by [^)]*\)+/gi, '')
    .trim();
  if (words.length > MAX_SENTENCE) words = words.slice(0, MAX_SENTENCE - 1).trimEnd() + '…';
  return words.charAt(0).toUpperCase() + words.slice(1);
}

/** The sentence a failed row shows. */
export function failureSentence(item: Pick<DownloadItem, 'errorHint' | 'error'>): string {
  const hint = item.errorHint?.trim();
  if (hint) return hint;
  return shortFailure(item.error) || FAILED_TEXT;
}
