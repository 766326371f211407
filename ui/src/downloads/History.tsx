import { ClearOutlined, CloudDownloadOutlined, DeleteOutlined, FolderOpenOutlined } from '@ant-design/icons';
import { Button, Empty, Popconfirm } from 'antd';
import { savedFileAddress, useFace } from '../shell/face';
import { useControllers } from '../shell/pageControllers';
import { useHistoryStore } from '../shell/stores/historyStore';
import { formatHistoryAge } from './format';
import { VideoSummary } from './VideoSummary';
import { Tip } from '../shell/Tip';
import { useLocale, useT } from '../i18n/locale';
import { macArg } from '../i18n/platform';

/** "MP3 · 3 days ago", or the format alone for an entry without a date. */
function historyMeta(format: string, age: string | null): string {
  return [format, age].filter(Boolean).join(' · ');
}

export default function History() {
  const history = useHistoryStore((s) => s.history);
  const { queue } = useControllers();
  const onServer = useFace() === 'server';
  const t = useT();
  const language = useLocale((s) => s.language);

  if (history.length === 0) {
    return (
      <div className="lk-history-empty">
        <Empty image={Empty.PRESENTED_IMAGE_SIMPLE} description={t('history.empty')} />
      </div>
    );
  }

  return (
    <div className="lk-history">
      <div className="lk-history-top">
        <span className="lk-history-count">{t('count.items', { count: history.length })}</span>
        <Popconfirm
          title={t('history.clearTitle')}
          description={t('history.clearDescription')}
          okText={t('history.clearOk')}
          cancelText={t('common.cancel')}
          onConfirm={queue.clearHistory}
        >
          <Button size="small" icon={<ClearOutlined />}>
            {t('history.clearAll')}
          </Button>
        </Popconfirm>
      </div>
      {history.map((h) => (
        <div key={h.id} className="lk-history-row" data-id={h.id}>
          <VideoSummary
            title={h.title}
            thumbnail={h.thumbnail}
            extra={<span className="lk-history-meta">{historyMeta((h.format ?? '').toUpperCase(), formatHistoryAge(h.completedAt ?? h.createdAt, new Date(), language))}</span>}
          />
          <div className="lk-history-actions">
            {onServer && h.status === 'completed' && (
              <Tip title={t('row.saveToDevice')}>
                <Button
                  size="small"
                  type="text"
                  icon={<CloudDownloadOutlined />}
                  aria-label={t('row.saveToDevice')}
                  href={savedFileAddress(h.id)}
                  download=""
                />
              </Tip>
            )}
            {h.filePath && !onServer && (
              <Tip title={t('history.reveal', { mac: macArg() })}>
                <Button
                  size="small"
                  type="text"
                  icon={<FolderOpenOutlined />}
                  aria-label={t('history.reveal', { mac: macArg() })}
                  onClick={() => queue.revealHistoryItem(h.filePath!)}
                />
              </Tip>
            )}
            <Tip title={t('history.remove')}>
              <Button size="small" type="text" icon={<DeleteOutlined />} aria-label={t('history.remove')} onClick={() => queue.removeFromHistory(h.id)} />
            </Tip>
          </div>
        </div>
      ))}
    </div>
  );
}
