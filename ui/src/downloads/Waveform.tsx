import { memo } from 'react';
import { waveformHeights } from './waveform';

/** One row of bars; drawn once per count and tone, never again when only the fill moves. */
const Bars = memo(function Bars({ count, tone }: { count: number; tone: 'base' | 'fill' }) {
  const heights = waveformHeights(count);
  return (
    <div className={`lk-wave-bars lk-wave-${tone}`}>
      {heights.map((h, i) => (
        <span key={i} style={{ height: `${h}%` }} />
      ))}
    </div>
  );
});

export interface WaveformProps {
  bars: number;
  width: number;
  height: number;
  /** Filled share in percent, 0..100. */
  fill: number;
  dim?: boolean;
}

export function Waveform({ bars, width, height, fill, dim }: WaveformProps) {
  const clip = 100 - Math.min(100, Math.max(0, fill));
  return (
    <div className={dim ? 'lk-wave lk-wave-dim' : 'lk-wave'} style={{ width, height }} aria-hidden="true">
      <Bars count={bars} tone="base" />
      <div className="lk-wave-clip" style={{ clipPath: `inset(0 ${clip}% 0 0)` }}>
        <Bars count={bars} tone="fill" />
      </div>
    </div>
  );
}
