// What the page says when the tools could not be set up: which are missing, and whether the
// machine seems to be offline (then the cure is a connection, not a retry in a loop).
import { t } from '../i18n/locale';
import { TOOL_NAMES, type BootstrapSnapshot, type ToolName } from '../shell/toolBootstrap';

const OFFLINE_SIGNS =
  /could not resolve|couldn't resolve|name resolution|name or service not known|network is unreachable|no route to host|connection refused|connection timed out|timed out|failed to connect|couldn't connect|could not connect|offline|network error/i;

/** Whether a tool's failure reads as no network at all. */
export function looksOffline(errors: readonly string[], online: boolean = typeof navigator === 'undefined' ? true : navigator.onLine !== false): boolean {
  if (!online) return true;
  return errors.length > 0 && errors.every((e) => OFFLINE_SIGNS.test(e));
}

export function failedTools(s: BootstrapSnapshot): ToolName[] {
  return TOOL_NAMES.filter((t) => s.tools[t].state === 'error');
}

/** One sentence for the failure as a whole, with the next step. */
export function setupProblemText(s: BootstrapSnapshot, online?: boolean): string {
  const failed = failedTools(s);
  if (failed.length === 0) return '';
  const names = failed.join(', ');
  const offline = looksOffline(failed.map((tool) => s.tools[tool].error ?? ''), online);
  const ytdlp = failed.includes('yt-dlp') ? 'yes' : 'no';
  return t(offline ? 'tools.offline' : 'tools.notSetUp', { names, ytdlp });
}

/** What the back end said about how it found a tool, in the language in use (an unknown text stays as it is). */
export function toolNoticeText(raw: string | undefined): string {
  if (!raw) return '';
  const badPath = /^The yt-dlp path in Settings is not a program(?:; using the (managed|system) copy)?$/.exec(raw);
  if (badPath) return t('tools.badPath', { using: badPath[1] ?? 'none' });
  return raw;
}

/** A tool's failure: the page's own sentence in the language in use, else the back end's words as they are. */
export function toolErrorText(tool: ToolName, raw: string | undefined): string {
  if (raw === `${tool} could not be installed automatically.`) return t('tools.notInstalled', { tool });
  return raw ?? '';
}
