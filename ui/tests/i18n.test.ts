// The message catalogues and the language rules: the ICU reader, plural forms in English and
// Romanian, the catalogues kept in step, which language the page picks, and the formatters of
// numbers, ages and sizes.
import { afterEach, describe, expect, it } from 'vitest';
import { en } from '../src/i18n/en';
import { formatParts, messageArguments, MessageSyntaxError, parseMessage, type Part } from '../src/i18n/icu';
import { applyLanguageSetting, cleanLanguageTag, currentLanguage, resolveLanguage, switchLanguage, t } from '../src/i18n/locale';
import { ro } from '../src/i18n/ro';
import { ageOf, formatHistoryAge, formatSize, formatUploadAge, formatViews } from '../src/downloads/format';

const format = (text: string, args: Record<string, string | number> = {}, locale = 'en') => formatParts(parseMessage(text), args, locale);

afterEach(async () => {
  await switchLanguage('en');
});

describe('ICU messages', () => {
  it.each([
    ['plain text', 'Hello', {}, 'Hello'],
    ['an argument', 'Hello {name}!', { name: 'Ana' }, 'Hello Ana!'],
    ['a missing argument is empty', 'Hello {name}!', {}, 'Hello !'],
    ['a number argument', '{n, number} items', { n: 12345 }, '12,345 items'],
    ['an exact plural case first', '{n, plural, =0 {none} one {# file} other {# files}}', { n: 0 }, 'none'],
    ['plural one', '{n, plural, =0 {none} one {# file} other {# files}}', { n: 1 }, '1 file'],
    ['plural other, grouped', '{n, plural, =0 {none} one {# file} other {# files}}', { n: 1200 }, '1,200 files'],
    ['select', '{kind, select, a {Alpha} other {Else}}', { kind: 'a' }, 'Alpha'],
    ['select falls back to other', '{kind, select, a {Alpha} other {Else}}', { kind: 'zz' }, 'Else'],
    ['# inside a select inside a plural', '{n, plural, other {{k, select, x {# x} other {# y}}}}', { n: 3, k: 'x' }, '3 x'],
    ['doubled apostrophe', "It''s {name}", { name: 'here' }, "It's here"],
    ['lone apostrophe stays', "Don't stop", {}, "Don't stop"],
    ['quoted braces', "'{literal}' {name}", { name: 'x' }, '{literal} x'],
    ['# outside a plural is text', 'Track #{n}', { n: 2 }, 'Track #2'],
  ])('%s', (_name, text, args, out) => {
    expect(format(text, args)).toBe(out);
  });

  it.each([
    ['an unclosed argument', 'Hello {name'],
    ['an unmatched brace', 'Hello }'],
    ['a plural without other', '{n, plural, one {x}}'],
    ['an unknown type', '{n, date}'],
    ['an option given twice', '{n, select, a {x} a {y} other {z}}'],
    ['an option without braces', '{n, plural, one x other {y}}'],
  ])('refuses %s', (_name, text) => {
    expect(() => parseMessage(text)).toThrow(MessageSyntaxError);
  });
});

describe('plural forms', () => {
  // Romanian has three forms: one, "few" (0, 2-19 and numbers ending in 01-19), and "de" before the rest.
  it.each([
    [0, '0 videos', '0 videoclipuri'],
    [1, '1 video', '1 videoclip'],
    [2, '2 videos', '2 videoclipuri'],
    [19, '19 videos', '19 videoclipuri'],
    [20, '20 videos', '20 de videoclipuri'],
    [101, '101 videos', '101 videoclipuri'],
    [120, '120 videos', '120 de videoclipuri'],
    [1000, '1,000 videos', '1.000 de videoclipuri'],
  ])('%i', async (n, english, romanian) => {
    expect(t('count.videos', { count: n })).toBe(english);
    await switchLanguage('ro');
    expect(t('count.videos', { count: n })).toBe(romanian);
  });
});

/** Each argument's name and use, and the plural categories a message uses. */
function shape(parts: Part[]): { args: Record<string, string>; categories: string[] } {
  const categories: string[] = [];
  const walk = (ps: Part[]) => {
    for (const p of ps) {
      if (typeof p === 'string' || p.kind === 'pound' || p.kind === 'arg' || p.kind === 'number') continue;
      if (p.kind === 'plural') categories.push(...Object.keys(p.options).filter((k) => !k.startsWith('=')));
      for (const o of Object.values(p.options)) walk(o);
    }
  };
  walk(parts);
  // a number may be shown plainly in one language and by plural form in another: only a select must stay one
  const args = Object.fromEntries([...messageArguments(parts)].map(([name, kind]) => [name, kind === 'select' ? 'select' : 'value']));
  return { args, categories };
}

describe('catalogues', () => {
  it('have the same keys', () => {
    expect(Object.keys(ro).sort()).toEqual(Object.keys(en).sort());
  });

  it('every message parses, with the same arguments used the same way, and plural forms the language has', () => {
    const roForms = new Set(new Intl.PluralRules('ro').resolvedOptions().pluralCategories);
    const enForms = new Set(new Intl.PluralRules('en').resolvedOptions().pluralCategories);
    for (const key of Object.keys(en) as Array<keyof typeof en>) {
      const a = shape(parseMessage(en[key]));
      const b = shape(parseMessage(ro[key]));
      expect(b.args, key).toEqual(a.args);
      for (const c of a.categories) expect(enForms.has(c as Intl.LDMLPluralRule), `${key}: en has no "${c}"`).toBe(true);
      for (const c of b.categories) expect(roForms.has(c as Intl.LDMLPluralRule), `${key}: ro has no "${c}"`).toBe(true);
    }
  });

  it('Romanian is written with commas below (ș ț), never cedillas (ş ţ)', () => {
    for (const [key, text] of Object.entries(ro)) expect(/[şţŞŢ]/.test(text), key).toBe(false);
  });

  it('keep the three Romanian names of the lists exactly, and say them in English in English', async () => {
    expect([t('list.downloads'), t('list.results'), t('list.clearResults')]).toEqual(['Downloads', 'Search results', 'Clear search results (Esc)']);
    await switchLanguage('ro');
    expect([t('list.downloads'), t('list.results'), t('list.clearResults')]).toEqual(['Descărcări', 'Rezultate căutare', 'Golește rezultatele căutării (Esc)']);
  });
});

describe('which language', () => {
  it.each([
    ['system, a web view under LANG=C', 'system', ['C'], 'en'],
    ['system, C.UTF-8', 'system', ['C.UTF-8'], 'en'],
    ['system, POSIX', 'system', ['POSIX'], 'en'],
    ['system, nothing', 'system', [], 'en'],
    ['system, garbage', 'system', ['!!', 42, null], 'en'],
    ['system, Romanian', 'system', ['ro-RO', 'en-US'], 'ro'],
    ['system, a POSIX name', 'system', ['ro_RO.UTF-8'], 'ro'],
    ['system, Moldova', 'system', ['ro-MD'], 'ro'],
    ['system, the first the page speaks', 'system', ['fr-FR', 'ro', 'en'], 'ro'],
    ['system, English before Romanian', 'system', ['en-GB', 'ro-RO'], 'en'],
    ['system, none the page speaks', 'system', ['de-DE', 'fr'], 'en'],
    ['English chosen', 'en', ['ro-RO'], 'en'],
    ['Romanian chosen', 'ro', ['C'], 'ro'],
    ['an unknown setting is the system', 'klingon', ['ro'], 'ro'],
  ])('%s', (_name, setting, list, out) => {
    expect(resolveLanguage(setting, list as unknown[])).toBe(out);
  });

  it.each([
    ['C', null],
    ['', null],
    ['en_US.UTF-8', 'en-US'],
    ['sr_RS@latin', 'sr-RS'],
    ['RO-ro', 'ro-RO'],
    ['x', null],
  ])('cleans %j', (raw, out) => {
    expect(cleanLanguageTag(raw)).toBe(out);
  });

  it('a setting switches the messages and <html lang>', async () => {
    await applyLanguageSetting('ro');
    expect(currentLanguage()).toBe('ro');
    expect(document.documentElement.lang).toBe('ro');
    expect(t('header.settings')).toBe('Setări');
    await applyLanguageSetting('en');
    expect(document.documentElement.lang).toBe('en');
    expect(t('header.settings')).toBe('Settings');
  });

  it('the later of two quick choices wins', async () => {
    const first = switchLanguage('ro');
    const second = switchLanguage('en');
    await Promise.all([first, second]);
    expect(currentLanguage()).toBe('en');
  });
});

describe('formatters', () => {
  const DAY = 86_400_000;

  it.each([
    [0, null, null],
    [-5, null, null],
    [999, '999', '999'],
    [1500, '1.5K', '1,5\u00a0K'],
    [12_345, '12K', '12\u00a0K'],
    [2_500_000, '2.5M', '2,5\u00a0mil.'],
    [3_000_000_000, '3B', '3\u00a0mld.'],
  ])('views %d', (n, english, romanian) => {
    expect(formatViews(n, 'en')).toBe(english);
    expect(formatViews(n, 'ro')).toBe(romanian);
  });

  it.each([
    // days between the dates, the unit and number chosen
    [0, 'minute', 0],
    [1, 'day', 1],
    [6, 'day', 6],
    [7, 'week', 1],
    [29, 'week', 4],
    [359, 'month', 11],
    [360, 'month', 11],
    [364, 'month', 11],
    [365, 'year', 1],
    [730, 'year', 2],
  ])('an age of %d days', (days, unit, value) => {
    const then = new Date(Date.UTC(2025, 0, 1));
    expect(ageOf(then, new Date(then.getTime() + days * DAY))).toEqual({ unit, value });
  });

  it('says ages in words with calendar months and years', () => {
    const now = new Date(Date.UTC(2026, 0, 1, 12));
    const ago = (days: number) => new Date(now.getTime() - days * DAY).toISOString();
    expect(formatHistoryAge(ago(360), now, 'en')).toBe('11 months ago');
    expect(formatHistoryAge(ago(365), now, 'en')).toBe('last year');
    expect(formatHistoryAge(ago(3), now, 'en')).toBe('3 days ago');
    expect(formatHistoryAge(ago(20), now, 'ro')).toBe('acum 2 săptămâni');
    expect(formatHistoryAge(ago(3 * 365 + 1), now, 'ro')).toBe('acum 3 ani');
    expect(formatHistoryAge(new Date(now.getTime() - 30_000), now, 'en')).toBe('just now');
    expect(formatHistoryAge(new Date(now.getTime() - 5 * 60_000), now, 'en')).toBe('5 minutes ago');
  });

  it('shows no age for an entry without a (valid) date', () => {
    expect(formatHistoryAge(undefined)).toBeNull();
    expect(formatHistoryAge('')).toBeNull();
    expect(formatHistoryAge('not a date')).toBeNull();
  });

  it('reads upload dates as UTC calendar dates, whatever the hour', () => {
    // yt-dlp's 20260310 is the 10th everywhere: still "today" at 23:30 UTC, "yesterday" just after midnight
    expect(formatUploadAge('20260310', new Date('2026-03-10T23:30:00Z'), 'en')).toBe('today');
    expect(formatUploadAge('20260310', new Date('2026-03-11T00:10:00Z'), 'en')).toBe('yesterday');
    expect(formatUploadAge('20260310', new Date('2026-03-10T00:00:00Z'), 'ro')).toBe('azi');
    expect(formatUploadAge('20250310', new Date('2026-03-09T12:00:00Z'), 'en')).toBe('11 months ago');
    expect(formatUploadAge('20250310', new Date('2026-03-10T12:00:00Z'), 'en')).toBe('last year');
    expect(formatUploadAge('20260231', new Date('2026-03-10T12:00:00Z'), 'en')).toBeNull();
    expect(formatUploadAge(undefined)).toBeNull();
  });

  it.each([
    [0, '0 byte', '0 B'],
    [999, '999 byte', '999 B'],
    [1500, '1.5 kB', '1,5 kB'],
    [2_500_000, '2.5 MB', '2,5 MB'],
  ])('size %d', (n, english, romanian) => {
    expect(formatSize(n, 'en')).toBe(english);
    expect(formatSize(n, 'ro')).toBe(romanian);
  });
});
