// What the page says when the tools could not be set up: which are missing, and whether the
// machine seems to be offline (then the cure is a connection, not a retry in a loop).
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
  const offline = looksOffline(failed.map((t) => s.tools[t].error ?? ''), online);
  const what = failed.includes('yt-dlp') ? 'nothing can be looked up or downloaded' : 'downloads cannot start';
  if (offline) return `You seem to be offline: ${names} could not be fetched, so ${what}. Connect to the internet (or set a proxy in Settings), then Retry.`;
  return `${names} could not be set up, so ${what}. Retry, or check the proxy${failed.includes('yt-dlp') ? ' and the yt-dlp path' : ''} in Settings.`;
}
