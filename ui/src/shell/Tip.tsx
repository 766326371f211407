import type { ReactNode } from 'react';

/**
 * A hint shown over its control on hover and keyboard focus, drawn with CSS alone (the control
 * keeps its own accessible name; the hint is for the eye).
 */
export function Tip({ title, placement = 'top', children }: { title: string; placement?: 'top' | 'bottom' | 'left'; children: ReactNode }) {
  return (
    <span className="lk-tip" data-tip={title} data-placement={placement}>
      {children}
    </span>
  );
}
