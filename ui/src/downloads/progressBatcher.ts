// Coalesces progress reports: the store is updated at most once per display frame, and with a
// minimum spacing, at most once per that many milliseconds.
//
// Every frame that changes the queue costs the page a style, layout and paint pass over it, much
// of it the same whatever number of rows changed. Fifty downloads reporting twenty times a second
// would otherwise change the page in every frame; ten updates a second keep the bars moving and
// the figures readable at a fraction of the cost.
import type { ProgressPatch } from './downloadState';

type Schedule = (cb: () => void) => number;
type Cancel = (handle: number) => void;

export interface Spacing {
  /** Least time between two updates of the store; 0 updates in every frame that has reports. */
  minIntervalMs: number;
  now?: () => number;
  setTimer?: (cb: () => void, ms: number) => unknown;
  clearTimer?: (handle: unknown) => void;
}

/** How often the page redraws progress: ten times a second. */
export const PROGRESS_INTERVAL_MS = 100;

export class ProgressBatcher {
  private waiting = new Map<string, ProgressPatch>();
  private handle: number | null = null;
  private timer: unknown = null;
  private lastFlush = -Infinity;
  private readonly minIntervalMs: number;
  private readonly now: () => number;
  private readonly setTimer: (cb: () => void, ms: number) => unknown;
  private readonly clearTimer: (handle: unknown) => void;

  constructor(
    private readonly apply: (patches: Map<string, ProgressPatch>) => void,
    private readonly schedule: Schedule = (cb) => requestAnimationFrame(cb),
    private readonly cancel: Cancel = (h) => cancelAnimationFrame(h),
    spacing: Spacing = { minIntervalMs: 0 },
  ) {
    this.minIntervalMs = spacing.minIntervalMs;
    this.now = spacing.now ?? (() => performance.now());
    this.setTimer = spacing.setTimer ?? ((cb, ms) => setTimeout(cb, ms));
    this.clearTimer = spacing.clearTimer ?? ((h) => clearTimeout(h as ReturnType<typeof setTimeout>));
  }

  push(id: string, patch: ProgressPatch): void {
    const before = this.waiting.get(id);
    if (before) Object.assign(before, patch);
    else this.waiting.set(id, { ...patch });
    if (this.handle === null && this.timer === null) this.arm();
  }

  /** Asks for a frame now, or once the spacing since the last update has passed. */
  private arm(): void {
    const wait = this.minIntervalMs > 0 ? this.lastFlush + this.minIntervalMs - this.now() : 0;
    if (wait > 0) {
      this.timer = this.setTimer(() => {
        this.timer = null;
        this.handle = this.schedule(() => this.flush());
      }, wait);
    } else {
      this.handle = this.schedule(() => this.flush());
    }
  }

  flush(): void {
    this.handle = null;
    if (this.timer !== null) {
      this.clearTimer(this.timer);
      this.timer = null;
    }
    if (this.waiting.size === 0) return;
    this.lastFlush = this.now();
    const batch = this.waiting;
    this.waiting = new Map();
    this.apply(batch);
  }

  /** Number of downloads with a patch waiting. */
  get size(): number {
    return this.waiting.size;
  }

  dispose(): void {
    if (this.handle !== null) this.cancel(this.handle);
    if (this.timer !== null) this.clearTimer(this.timer);
    this.handle = null;
    this.timer = null;
    this.waiting.clear();
  }
}
