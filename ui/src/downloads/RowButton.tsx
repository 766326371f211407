import type { IconDefinition } from '@ant-design/icons-svg/lib/types';
import type { MouseEventHandler } from 'react';

/**
 * An icon drawn straight from its outline. The toolkit's icon component registers its styles on
 * every mount; a queue of thousands mounts a few rows a frame while it scrolls, so row buttons
 * draw their icons with this instead.
 */
export function Glyph({ icon, inline = false }: { icon: IconDefinition; inline?: boolean }) {
  const svg = typeof icon.icon === 'function' ? icon.icon('currentColor', 'currentColor') : icon.icon;
  return (
    <svg className={inline ? 'lk-glyph lk-glyph-inline' : 'lk-glyph'} viewBox={svg.attrs.viewBox} width="1em" height="1em" fill="currentColor" aria-hidden="true" focusable="false">
      {svg.children?.map((c, i) => (c.tag === 'path' ? <path key={i} d={c.attrs.d} /> : null))}
    </svg>
  );
}

/**
 * A row's small square button holding only an icon (Cancel, Remove): a plain button styled like the
 * toolkit's small ones, cheap to mount and unmount while the queue scrolls.
 */
export function IconButton({
  icon,
  label,
  className,
  danger = false,
  disabled = false,
  onClick,
}: {
  icon: IconDefinition;
  label: string;
  className: string;
  danger?: boolean;
  disabled?: boolean;
  onClick: MouseEventHandler<HTMLButtonElement>;
}) {
  return (
    <button
      type="button"
      className={`lk-icon-btn${danger ? ' lk-icon-btn-danger' : ''} ${className}`}
      aria-label={label}
      disabled={disabled}
      onClick={onClick}
    >
      <Glyph icon={icon} />
    </button>
  );
}
