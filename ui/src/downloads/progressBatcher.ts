// Coalesces progress reports so that the store is updated at most once per display frame.
import type { ProgressPatch } from '../shell/stores/downloadStore';

type Schedule = (cb: () => void) => number;
type Cancel = (handle: number) => void;

export class ProgressBatcher {
  private waiting = new Map<string, ProgressPatch>();
  private handle: number | null = null;

  constructor(
    private readonly apply: (patches: Map<string, ProgressPatch>) => void,
    private readonly schedule: Schedule = (cb) => requestAnimationFrame(cb),
    private readonly cancel: Cancel = (h) => cancelAnimationFrame(h),
  ) {}

  push(id: string, patch: ProgressPatch): void {
    const before = this.waiting.get(id);
    this.waiting.set(id, before ? { ...before, ...patch } : patch);
    if (this.handle === null) this.handle = this.schedule(() => this.flush());
  }

  flush(): void {
    this.handle = null;
    if (this.waiting.size === 0) return;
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
    this.handle = null;
    this.waiting.clear();
  }
}
