const HEIGHTS = [40, 85, 55, 100, 65, 45, 75];

export interface EqualizerProps {
  bars?: number;
  size?: 'small' | 'medium';
  label?: string;
}

export function Equalizer({ bars = 5, size = 'medium', label }: EqualizerProps) {
  const n = Math.min(7, Math.max(1, Math.round(bars)));
  return (
    <span className={`lk-eq lk-eq-${size}`}>
      <span className="lk-eq-bars" aria-hidden="true">
        {HEIGHTS.slice(0, n).map((h, i) => (
          <span key={i} style={{ height: `${h}%`, animationDelay: `${(i % 5) * 90}ms` }} />
        ))}
      </span>
      {label && <span className="lk-eq-label">{label}</span>}
    </span>
  );
}
