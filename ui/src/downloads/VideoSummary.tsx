import EyeOutlined from '@ant-design/icons-svg/es/asn/EyeOutlined';
import PlayCircleOutlined from '@ant-design/icons-svg/es/asn/PlayCircleOutlined';
import { Fragment, useState, type ReactNode } from 'react';
import { useLocale } from '../i18n/locale';
import { Glyph } from './RowButton';
import { artistName, formatDuration, formatUploadAge, formatViews } from './format';

export interface VideoSummaryProps {
  title: string;
  thumbnail?: string | null;
  showThumbnail?: boolean;
  uploader?: string | null;
  viewCount?: number | null;
  uploadDate?: string | null;
  duration?: number | null;
  extra?: ReactNode;
}

/** The thumbnail, or the play-circle mark when there is none or it cannot be loaded. */
function Thumbnail({ src }: { src?: string | null }) {
  const [failed, setFailed] = useState<string | null>(null);
  if (!src || failed === src) {
    return (
      <span className="lk-thumb lk-thumb-empty">
        <Glyph icon={PlayCircleOutlined} />
      </span>
    );
  }
  return <img className="lk-thumb" src={src} alt="" loading="lazy" referrerPolicy="no-referrer" onError={() => setFailed(src)} />;
}

export function VideoSummary(p: VideoSummaryProps) {
  const language = useLocale((s) => s.language);
  const parts: ReactNode[] = [];
  const artist = artistName(p.uploader, p.title);
  if (artist) parts.push(<span className="lk-meta-artist">{artist}</span>);
  const views = formatViews(p.viewCount, language);
  if (views)
    parts.push(
      <span className="lk-meta-views">
        <Glyph icon={EyeOutlined} inline /> {views}
      </span>,
    );
  const age = formatUploadAge(p.uploadDate, new Date(), language);
  if (age) parts.push(<span className="lk-meta-age">{age}</span>);
  const dur = formatDuration(p.duration);
  if (dur) parts.push(<span className="lk-meta-duration">{dur}</span>);
  if (p.extra) parts.push(p.extra);

  return (
    <div className="lk-summary">
      {p.showThumbnail !== false && <Thumbnail src={p.thumbnail} />}
      <div className="lk-summary-text">
        <div className="lk-title" title={p.title} dir="auto">
          {p.title}
        </div>
        {parts.length > 0 && (
          <div className="lk-meta">
            {parts.map((part, i) => (
              <Fragment key={i}>
                {i > 0 && <span className="lk-meta-sep">·</span>}
                {part}
              </Fragment>
            ))}
          </div>
        )}
      </div>
    </div>
  );
}
