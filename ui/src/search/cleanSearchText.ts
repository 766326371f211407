// Tidies text pasted into the page before it is searched: symbols, promotional brackets,
// track numbers and stray punctuation go; the song stays.

const SYMBOLS = /[\u2022\u2190-\u21FF\u2500-\u259F\u2600-\u27BF\u{1F000}-\u{1FAFF}]/gu;
const GROUP = /[([][^()[\]]*[)\]]/g;
const JUNK =
  /official\s*(?:music\s*)?(?:video|audio)|lyric|visuali[sz]er|remaster|\bhd\b|\b4k\b|\bhq\b|\bmv\b|videoclip|full (?:album|video)/i;
const TRACK_NUMBER = /^\s*\d{1,2}[.)]\s+/;
const EDGE = /^[\s`'"“”‘’.,;:!?¡¿–—-]+|[\s`'"“”‘’.,;:!?¡¿–—-]+$/g;

export function cleanSearchText(text: string): string {
  const original = text.trim();
  let t = original.replace(SYMBOLS, '');
  t = t.replace(GROUP, (group) => (JUNK.test(group.slice(1, -1)) ? '' : group));
  t = t.replace(TRACK_NUMBER, '');
  t = t.replace(/\s+/g, ' ');
  t = t.replace(EDGE, '').trim();
  return t || original;
}
