// What a failed row says: the sentence for the kind of failure the back end found, in the
// language in use, else one made from the raw text, which stays whole for "Details".
import { currentLanguage, t } from '../i18n/locale';
import { plainError } from '../shell/errorText';
import type { DownloadItem, ErrorKind } from '../shell/types';

const KINDS: ReadonlySet<string> = new Set<ErrorKind>([
  'unavailable',
  'private',
  'signInRequired',
  'botCheck',
  'forbidden',
  'geoBlocked',
  'network',
  'diskFull',
  'notWritable',
  'ffmpeg',
  'ytdlpOutdated',
  'other',
]);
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

/**
 * The sentence a failed row shows: the kind's sentence in the language in use. Without a kind
 * (an older back end) the English page shows the back end's sentence or yt-dlp's telling line,
 * and other languages their general sentence (the raw lines stay under "Details").
 */
export function failureSentence(item: Pick<DownloadItem, 'errorHint' | 'error' | 'errorKind'>): string {
  if (item.errorKind && KINDS.has(item.errorKind)) return t('failure.kind', { kind: item.errorKind });
  if (currentLanguage() !== 'en') return t('failure.kind', { kind: 'other' });
  const hint = item.errorHint?.trim();
  if (hint) return hint;
  return shortFailure(item.error) || t('failure.generic');
}

/** What the back end did before a retry, in the language in use (an unknown text stays as it is). */
export function recoveryText(raw: string | undefined): string {
  if (!raw) return '';
  if (raw === 'Updated yt-dlp and retried') return t('recovery.updated');
  if (raw === "Installed Larkspur's own yt-dlp and retried") return t('recovery.installed');
  return raw;
}
