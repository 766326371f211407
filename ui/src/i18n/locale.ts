// The page's language: which catalogue is in use, the `t` that reads it, and the choice among
// the system's languages. English is built into the first screen (it is also what any missing
// or broken message falls back to); every other catalogue, with the toolkit's own texts in that
// language, is a chunk of its own, fetched when the language is chosen.
import type { Locale as ToolkitLocale } from 'antd/es/locale';
import toolkitEn from 'antd/es/locale/en_US';
import { create } from 'zustand';
import { en, type Catalogue, type MessageKey } from './en';
import { formatParts, parseMessage, type MessageArgs, type Part } from './icu';

export type Language = 'en' | 'ro';
export type LanguageSetting = 'system' | Language;
export type { Catalogue };
export type { MessageKey, MessageArgs };

/** The program's name, the same in every language. */
export const PRODUCT_NAME = 'Larkspur';

export const LANGUAGES: readonly Language[] = ['en', 'ro'];
export const LANGUAGE_SETTINGS: readonly LanguageSetting[] = ['system', ...LANGUAGES];

export const isLanguageSetting = (v: unknown): v is LanguageSetting => typeof v === 'string' && (LANGUAGE_SETTINGS as readonly string[]).includes(v);

interface Loaded {
  catalogue: Catalogue;
  toolkit: ToolkitLocale;
}

const LOADERS: Record<Language, () => Promise<Loaded>> = {
  en: () => Promise.resolve({ catalogue: en, toolkit: toolkitEn }),
  ro: () => import('./ro').then((m) => ({ catalogue: m.ro, toolkit: m.toolkitLocale })),
};

/** One entry of a language list as a usable language tag, or null ("C", "POSIX", "", garbage). */
export function cleanLanguageTag(raw: unknown): string | null {
  if (typeof raw !== 'string') return null;
  // A POSIX locale name ("ro_RO.UTF-8", "sr_RS@latin") becomes a tag ("ro-RO").
  const tag = raw.trim().replace(/[.@].*$/, '').replace(/_/g, '-');
  if (!tag || /^(c|posix)$/i.test(tag)) return null;
  try {
    const [canonical] = Intl.getCanonicalLocales(tag);
    return canonical ?? null;
  } catch {
    return null;
  }
}

/** The language of the interface: the setting's, or the first of the user's list the page speaks, else English. */
export function resolveLanguage(setting: unknown, languages: readonly unknown[] | undefined): Language {
  if (setting === 'en' || setting === 'ro') return setting;
  for (const raw of languages ?? []) {
    const tag = cleanLanguageTag(raw);
    if (!tag) continue;
    const base = tag.split('-')[0].toLowerCase();
    // Moldovan is Romanian under its old code
    if (base === 'ro' || base === 'mo') return 'ro';
    if (base === 'en') return 'en';
  }
  return 'en';
}

/** The browser's language list (a web view may give one entry, or a bad one). */
export function systemLanguages(): readonly string[] {
  if (typeof navigator === 'undefined') return [];
  const list = Array.isArray(navigator.languages) && navigator.languages.length ? navigator.languages : [navigator.language];
  return list.filter((l): l is string => typeof l === 'string');
}

export type Translate = (key: MessageKey, args?: MessageArgs) => string;

interface LocaleState {
  language: Language;
  catalogue: Catalogue;
  /** Always one: the toolkit's provider would wrap the page anew (and lose its state) when it came or went. */
  toolkit: ToolkitLocale;
  /** Every message wrapped in markers, for the test that looks for text not from a catalogue. */
  pseudo: boolean;
  t: Translate;
}

const parsed = new Map<string, Part[]>();

function read(text: string): Part[] {
  let parts = parsed.get(text);
  if (!parts) {
    try {
      parts = parseMessage(text);
    } catch (err) {
      console.error(err);
      parts = [text];
    }
    parsed.set(text, parts);
  }
  return parts;
}

export const PSEUDO_OPEN = '⟦';
export const PSEUDO_CLOSE = '⟧';

function translator(language: Language, catalogue: Catalogue, pseudo: boolean): Translate {
  return (key, args = {}) => {
    const text = catalogue[key] ?? en[key] ?? key;
    const out = formatParts(read(text), args, language);
    return pseudo ? PSEUDO_OPEN + out + PSEUDO_CLOSE : out;
  };
}

export const useLocale = create<LocaleState>()(() => ({
  language: 'en',
  catalogue: en,
  toolkit: toolkitEn,
  pseudo: false,
  t: translator('en', en, false),
}));

/** A message of the language in use, for code outside components (notifications, controllers). */
export const t: Translate = (key, args) => useLocale.getState().t(key, args);

/** The `t` of the language in use; the component draws again when the language changes. */
export function useT(): Translate {
  return useLocale((s) => s.t);
}

/** The language in use ("en", "ro"), for Intl formatters. */
export const currentLanguage = (): Language => useLocale.getState().language;

let wanted: Language = 'en';

/** Switches to a language: its catalogue is fetched first (the current one stays meanwhile). */
export async function switchLanguage(language: Language): Promise<void> {
  wanted = language;
  let loaded: Loaded;
  try {
    loaded = await LOADERS[language]();
  } catch (err) {
    console.error(`the ${language} messages could not be loaded:`, err);
    return;
  }
  // a later choice won while this one loaded
  if (wanted !== language) return;
  const { pseudo } = useLocale.getState();
  useLocale.setState({ language, catalogue: loaded.catalogue, toolkit: loaded.toolkit, t: translator(language, loaded.catalogue, pseudo) });
  if (typeof document !== 'undefined') document.documentElement.lang = language;
}

/** Applies a "language" setting ("system", "en", "ro"; anything else counts as "system"). */
export function applyLanguageSetting(setting: unknown): Promise<void> {
  return switchLanguage(resolveLanguage(setting, systemLanguages()));
}

/** Turns the pseudo-locale on or off (tests only). */
export function setPseudoLocale(on: boolean): void {
  const s = useLocale.getState();
  useLocale.setState({ pseudo: on, t: translator(s.language, s.catalogue, on) });
}
