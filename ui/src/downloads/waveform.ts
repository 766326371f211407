// Bar heights of the waveform: fixed for a given bar count, computed once per count.

const cache = new Map<number, readonly number[]>();

/** Height of each bar in percent of the waveform's height (28..100). */
export function waveformHeights(count: number): readonly number[] {
  let h = cache.get(count);
  if (!h) {
    const out: number[] = [];
    for (let i = 0; i < count; i++) {
      const r = Math.abs(Math.sin((i + 1) * 12.9898) * 43758.5453);
      out.push(28 + Math.round((r - Math.floor(r)) * 72));
    }
    h = Object.freeze(out);
    cache.set(count, h);
  }
  return h;
}

/** Fill share: the progress clamped to 0..100 while active, 0 while queued, 100 otherwise. */
export function waveformFill(status: string, progress: number): number {
  if (status === 'pending') return 0;
  if (status === 'downloading') return Math.min(100, Math.max(0, Number.isFinite(progress) ? progress : 0));
  return 100;
}
