// A small reader and formatter for the ICU message syntax the catalogues use: plain arguments
// "{name}", numbers "{n, number}", plurals "{n, plural, =0 {…} one {# item} other {# items}}"
// with "#" for the number, selects "{kind, select, a {…} other {…}}", nested to any depth, and
// ICU's apostrophe quoting ("''" is one apostrophe; "'{'" a literal brace). Messages are read
// once, on first use; plural categories come from the browser's Intl.PluralRules.

export type Part =
  | string
  | { kind: 'arg'; name: string }
  | { kind: 'number'; name: string }
  | { kind: 'pound' }
  | { kind: 'plural'; name: string; ordinal: boolean; options: Record<string, Part[]> }
  | { kind: 'select'; name: string; options: Record<string, Part[]> };

export type MessageValue = string | number | null | undefined;
export type MessageArgs = Record<string, MessageValue>;

export class MessageSyntaxError extends Error {}

const SPECIAL = new Set(['{', '}', '#', '|', "'"]);

/** Reads one message into its parts; a malformed message throws MessageSyntaxError. */
export function parseMessage(text: string): Part[] {
  let i = 0;
  const fail = (why: string): never => {
    throw new MessageSyntaxError(`${why} at ${i} in "${text}"`);
  };
  const space = () => {
    while (i < text.length && /\s/.test(text[i])) i++;
  };
  const word = (): string => {
    space();
    const start = i;
    while (i < text.length && /[\w=.-]/.test(text[i])) i++;
    if (i === start) fail('a name is missing');
    return text.slice(start, i);
  };
  // Text and arguments until a closing brace (inside an option) or the end.
  const parts = (inPlural: boolean, nested: boolean): Part[] => {
    const out: Part[] = [];
    let buf = '';
    const flush = () => {
      if (buf) out.push(buf);
      buf = '';
    };
    while (i < text.length) {
      const c = text[i];
      if (c === "'") {
        const next = text[i + 1];
        if (next === "'") {
          buf += "'";
          i += 2;
        } else if (next !== undefined && (SPECIAL.has(next) && next !== "'")) {
          // quoted: up to the next lone apostrophe
          i++;
          while (i < text.length) {
            if (text[i] === "'") {
              if (text[i + 1] === "'") {
                buf += "'";
                i += 2;
                continue;
              }
              i++;
              break;
            }
            buf += text[i++];
          }
        } else {
          buf += c;
          i++;
        }
      } else if (c === '{') {
        flush();
        i++;
        out.push(argument(inPlural));
      } else if (c === '}') {
        if (!nested) fail('an unmatched "}"');
        break;
      } else if (c === '#' && inPlural) {
        flush();
        out.push({ kind: 'pound' });
        i++;
      } else {
        buf += c;
        i++;
      }
    }
    flush();
    return out;
  };
  const options = (inPlural: boolean): Record<string, Part[]> => {
    const out: Record<string, Part[]> = {};
    for (;;) {
      space();
      if (text[i] === '}') break;
      const key = word();
      space();
      if (text[i] !== '{') fail(`option "${key}" has no "{"`);
      i++;
      if (key in out) fail(`option "${key}" is given twice`);
      out[key] = parts(inPlural, true);
      if (text[i] !== '}') fail(`option "${key}" is not closed`);
      i++;
    }
    if (!('other' in out)) fail('an "other" option is missing');
    return out;
  };
  const argument = (inPlural: boolean): Part => {
    const name = word();
    space();
    if (text[i] === '}') {
      i++;
      return { kind: 'arg', name };
    }
    if (text[i] !== ',') fail(`argument "${name}" is malformed`);
    i++;
    const type = word();
    space();
    let part: Part;
    if (type === 'number') {
      part = { kind: 'number', name };
    } else if (type === 'plural' || type === 'selectordinal' || type === 'select') {
      if (text[i] !== ',') fail(`"${type}" of "${name}" has no options`);
      i++;
      part =
        type === 'select'
          ? { kind: 'select', name, options: options(inPlural) }
          : { kind: 'plural', name, ordinal: type === 'selectordinal', options: options(true) };
    } else {
      return fail(`unknown argument type "${type}"`);
    }
    space();
    if (text[i] !== '}') fail(`argument "${name}" is not closed`);
    i++;
    return part;
  };
  const out = parts(false, false);
  if (i < text.length) fail('text after the end');
  return out;
}

/** The names of a message's arguments with how each is used ("arg", "number", "plural", "select"). */
export function messageArguments(parts: Part[], into: Map<string, string> = new Map()): Map<string, string> {
  for (const p of parts) {
    if (typeof p === 'string' || p.kind === 'pound') continue;
    into.set(p.name, p.kind === 'arg' && into.has(p.name) ? (into.get(p.name) as string) : p.kind);
    if (p.kind === 'plural' || p.kind === 'select') for (const o of Object.values(p.options)) messageArguments(o, into);
  }
  return into;
}

const pluralRules = new Map<string, Intl.PluralRules>();
const numberFormats = new Map<string, Intl.NumberFormat>();

function pluralRule(locale: string, ordinal: boolean): Intl.PluralRules {
  const key = `${locale}|${ordinal}`;
  let r = pluralRules.get(key);
  if (!r) pluralRules.set(key, (r = new Intl.PluralRules(locale, { type: ordinal ? 'ordinal' : 'cardinal' })));
  return r;
}

export function numberFormat(locale: string): Intl.NumberFormat {
  let f = numberFormats.get(locale);
  if (!f) numberFormats.set(locale, (f = new Intl.NumberFormat(locale)));
  return f;
}

/** The text of a read message with its arguments put in. */
export function formatParts(parts: Part[], args: MessageArgs, locale: string, pound?: number): string {
  let out = '';
  for (const p of parts) {
    if (typeof p === 'string') {
      out += p;
      continue;
    }
    switch (p.kind) {
      case 'pound':
        out += pound === undefined ? '#' : numberFormat(locale).format(pound);
        break;
      case 'arg': {
        const v = args[p.name];
        out += v === undefined || v === null ? '' : typeof v === 'number' ? numberFormat(locale).format(v) : v;
        break;
      }
      case 'number': {
        const v = Number(args[p.name]);
        out += Number.isFinite(v) ? numberFormat(locale).format(v) : '';
        break;
      }
      case 'plural': {
        const n = Number(args[p.name]);
        const value = Number.isFinite(n) ? n : 0;
        const chosen = p.options[`=${value}`] ?? p.options[pluralRule(locale, p.ordinal).select(value)] ?? p.options.other;
        out += formatParts(chosen, args, locale, value);
        break;
      }
      case 'select': {
        const v = args[p.name];
        const chosen = (v !== undefined && v !== null && p.options[String(v)]) || p.options.other;
        out += formatParts(chosen, args, locale, pound);
        break;
      }
    }
  }
  return out;
}
