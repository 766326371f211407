// The "Watched" view: each watched playlist and channel with its folder, its last and next
// check, its last failure in plain words, and Check now, Pause/Resume, Edit and Remove.
import { DeleteOutlined, EditOutlined, PauseCircleOutlined, PlayCircleOutlined, SyncOutlined } from '@ant-design/icons';
import { Button, Popconfirm } from 'antd';
import { useEffect, useState } from 'react';
import { formatHistoryAge, formatUntil } from '../downloads/format';
import { useT, type Translate } from '../i18n/locale';
import { useControllerState } from '../shell/stores/controllerStore';
import type { SubscriptionRecord } from '../shell/types';
import { EditSubscription } from './EditSubscription';
import type { WatchedController } from './watchedController';

/** The time now, again every `everyMs`: ages shown stay true while the view is open. */
function useNow(everyMs = 30_000): Date {
  const [now, setNow] = useState(() => new Date());
  useEffect(() => {
    const timer = setInterval(() => setNow(new Date()), everyMs);
    return () => clearInterval(timer);
  }, [everyMs]);
  return now;
}

/** "MP3", "MP3 · VBR", "MP4 · 1080p". */
function formatLine(s: SubscriptionRecord): string {
  const format = s.format.toUpperCase();
  if (s.format === 'mp4') return s.quality && s.quality !== 'best' ? `${format} · ${s.quality}` : format;
  if (s.format === 'mp3' && s.audioQuality === 'vbr') return `${format} · VBR`;
  return format;
}

/** When it was checked and when it will be: "Checked 3 hours ago · Next check in 3 hours", or "Paused". */
export function checkTimes(s: SubscriptionRecord, now: Date, t: Translate): string[] {
  const last = s.lastCheck ? formatHistoryAge(s.lastCheck, now) : null;
  const out = [last ? t('watched.lastCheck', { age: last }) : t('watched.neverChecked')];
  if (s.paused) out.push(t('watched.paused'));
  else if (s.nextCheck) {
    const when = formatUntil(s.nextCheck, now);
    out.push(when ? t('watched.nextCheck', { when }) : t('watched.due'));
  }
  return out;
}

function Row({ s, controller, now, checking, changing, onEdit }: { s: SubscriptionRecord; controller: WatchedController; now: Date; checking: boolean; changing: boolean; onEdit: () => void }) {
  const t = useT();
  return (
    <li className="lk-watch-row" data-id={s.id} data-paused={s.paused ? 'true' : 'false'}>
      <div className="lk-watch-head">
        <span className="lk-watch-title" title={s.url}>
          {s.title}
        </span>
        <span className="lk-tag lk-watch-kind">{t('watched.kind', { kind: s.kind })}</span>
      </div>
      <div className="lk-watch-meta">
        <span className="lk-watch-folder">{t('watched.folder', { path: s.outputPath })}</span>
        <span>{formatLine(s)}</span>
        {s.titleFilter ? <span className="lk-watch-filter">{t('watched.filter', { filter: s.titleFilter })}</span> : null}
        <span>{t('watched.seen', { count: s.seen })}</span>
      </div>
      <div className="lk-watch-times">{checking ? t('watched.checking') : checkTimes(s, now, t).join(' · ')}</div>
      {s.lastError ? (
        <div className="lk-watch-error" role="alert">
          {t('watched.error', { error: s.lastError })}
        </div>
      ) : null}
      <div className="lk-watch-actions">
        <Button size="small" icon={<SyncOutlined spin={checking} />} disabled={checking} aria-label={t('watched.checkNowLabel', { title: s.title })} onClick={() => void controller.checkNow(s.id)}>
          {t('watched.checkNow')}
        </Button>
        {s.paused ? (
          <Button size="small" icon={<PlayCircleOutlined />} disabled={changing} aria-label={t('watched.resumeLabel', { title: s.title })} onClick={() => void controller.setPaused(s.id, false)}>
            {t('watched.resume')}
          </Button>
        ) : (
          <Button size="small" icon={<PauseCircleOutlined />} disabled={changing} aria-label={t('watched.pauseLabel', { title: s.title })} onClick={() => void controller.setPaused(s.id, true)}>
            {t('watched.pause')}
          </Button>
        )}
        <Button size="small" icon={<EditOutlined />} disabled={changing} aria-label={t('watched.editLabel', { title: s.title })} onClick={onEdit}>
          {t('watched.edit')}
        </Button>
        <Popconfirm
          title={t('watched.removeTitle', { title: s.title })}
          description={t('watched.removeText')}
          okText={t('watched.removeOk')}
          cancelText={t('common.cancel')}
          onConfirm={() => controller.remove(s.id)}
        >
          <Button size="small" danger icon={<DeleteOutlined />} disabled={changing} aria-label={t('watched.removeLabel', { title: s.title })}>
            {t('watched.remove')}
          </Button>
        </Popconfirm>
      </div>
    </li>
  );
}

export function Watched({ controller, chooseFolder }: { controller: WatchedController; chooseFolder: (current: string) => Promise<unknown> }) {
  const t = useT();
  const state = useControllerState(controller);
  const now = useNow();
  const [editing, setEditing] = useState<string | null>(null);
  // Read again whenever the view is drawn: another page may have changed the list.
  useEffect(() => {
    void controller.refresh();
  }, [controller]);
  const edited = editing ? state.items.find((s) => s.id === editing) ?? null : null;
  return (
    <div className="lk-watched">
      {state.listError ? (
        <div className="lk-watch-error" role="alert">
          {t('watched.listFailed', { error: state.listError })}
        </div>
      ) : null}
      {state.loaded && state.items.length === 0 && !state.listError ? <p className="lk-watch-empty">{t('watched.empty')}</p> : null}
      <ul className="lk-watch-list">
        {state.items.map((s) => (
          <Row key={s.id} s={s} controller={controller} now={now} checking={state.checking.has(s.id)} changing={state.changing.has(s.id)} onEdit={() => setEditing(s.id)} />
        ))}
      </ul>
      {edited ? <EditSubscription record={edited} controller={controller} chooseFolder={chooseFolder} onClose={() => setEditing(null)} /> : null}
    </div>
  );
}
