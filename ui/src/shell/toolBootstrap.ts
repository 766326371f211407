// Ensures yt-dlp, deno and ffmpeg one after the other at start, and on Retry.
import { errorText } from './errorText';
import { ControllerStore } from './stores/controllerStore';
import type { ToolRecord } from './types';

export type ToolName = 'yt-dlp' | 'deno' | 'ffmpeg';
export const TOOL_NAMES: readonly ToolName[] = ['yt-dlp', 'deno', 'ffmpeg'];

export interface ToolStatus {
  state: 'pending' | 'in-progress' | 'ready' | 'error';
  source?: string;
  version?: string;
  error?: string;
  /** A note from the back end about how the tool was found. */
  notice?: string;
}

export type OverallState = 'in-progress' | 'ready' | 'error';

export interface BootstrapSnapshot {
  tools: Record<ToolName, ToolStatus>;
  overall: OverallState;
  coreReady: boolean;
}

export type Ensurers = Record<ToolName, () => Promise<ToolRecord>>;

export function overallState(tools: Record<ToolName, ToolStatus>): OverallState {
  const states = TOOL_NAMES.map((t) => tools[t].state);
  if (states.every((s) => s === 'ready')) return 'ready';
  if (states.some((s) => s === 'error')) return 'error';
  return 'in-progress';
}

function allPending(): Record<ToolName, ToolStatus> {
  return { 'yt-dlp': { state: 'pending' }, deno: { state: 'pending' }, ffmpeg: { state: 'pending' } };
}

function snapshotOf(tools: Record<ToolName, ToolStatus>): BootstrapSnapshot {
  return { tools, overall: overallState(tools), coreReady: tools['yt-dlp'].state === 'ready' };
}

export class ToolBootstrap extends ControllerStore<BootstrapSnapshot> {
  private run = 0;
  private disposed = false;

  constructor(private readonly ensure: Ensurers) {
    super(snapshotOf(allPending()));
  }

  private set(tool: ToolName, status: ToolStatus): void {
    if (this.disposed) return;
    this.update(snapshotOf({ ...this.snapshot().tools, [tool]: status }));
  }


  /** Runs the three ensure calls in order. A newer run, or disposal, makes older answers void. */
  start = async (): Promise<void> => {
    const run = ++this.run;
    const current = () => run === this.run && !this.disposed;
    if (!this.disposed) this.update(snapshotOf(allPending()));
    for (const tool of TOOL_NAMES) {
      if (!current()) return;
      this.set(tool, { state: 'in-progress' });
      try {
        const r = await this.ensure[tool]();
        if (!current()) return;
        const notice = typeof r?.notice === 'string' && r.notice.trim() !== '' ? { notice: r.notice.trim() } : {};
        if (r && r.installed) this.set(tool, { state: 'ready', source: r.source, version: r.version, ...notice });
        else this.set(tool, { state: 'error', error: `${tool} could not be installed automatically.`, ...notice });
      } catch (err) {
        if (!current()) return;
        this.set(tool, { state: 'error', error: errorText(err) });
      }
    }
  };

  retry = (): Promise<void> => this.start();

  dispose(): void {
    this.disposed = true;
  }
}

/**
 * Tells `show` each tool notice once (the set-up dialog may never open when the tools are
 * ready at once, so the notice is also shown as a message). Returns the function that stops it.
 */
export function watchToolNotices(bootstrap: ToolBootstrap, show: (notice: string) => void): () => void {
  const shown = new Set<string>();
  const check = () => {
    for (const tool of TOOL_NAMES) {
      const notice = bootstrap.snapshot().tools[tool].notice;
      if (notice && !shown.has(notice)) {
        shown.add(notice);
        show(notice);
      }
    }
  };
  check();
  return bootstrap.subscribe(check);
}
