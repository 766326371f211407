import { ClearOutlined, CloudDownloadOutlined, DeleteOutlined, FolderOpenOutlined } from '@ant-design/icons';
import { Button, Empty, Popconfirm } from 'antd';
import { savedFileAddress, useFace } from '../shell/face';
import { useControllers } from '../shell/pageControllers';
import { useHistoryStore } from '../shell/stores/historyStore';
import { formatHistoryAge } from './format';
import { VideoSummary } from './VideoSummary';
import { Tip } from '../shell/Tip';

export default function History() {
  const history = useHistoryStore((s) => s.history);
  const { queue } = useControllers();
  const onServer = useFace() === 'server';

  if (history.length === 0) {
    return (
      <div className="lk-history-empty">
        <Empty image={Empty.PRESENTED_IMAGE_SIMPLE} description="No downloads yet" />
      </div>
    );
  }

  return (
    <div className="lk-history">
      <div className="lk-history-top">
        <span className="lk-history-count">{`${history.length} item${history.length === 1 ? '' : 's'}`}</span>
        <Popconfirm
          title="Clear all history?"
          description="This only clears the list. Downloaded files stay on disk."
          okText="Clear"
          cancelText="Cancel"
          onConfirm={queue.clearHistory}
        >
          <Button size="small" icon={<ClearOutlined />}>
            Clear All
          </Button>
        </Popconfirm>
      </div>
      {history.map((h) => (
        <div key={h.id} className="lk-history-row" data-id={h.id}>
          <VideoSummary
            title={h.title}
            thumbnail={h.thumbnail}
            extra={<span className="lk-history-meta">{`${(h.format ?? '').toUpperCase()} · ${formatHistoryAge(h.completedAt ?? h.createdAt)}`}</span>}
          />
          <div className="lk-history-actions">
            {onServer && h.status === 'completed' && (
              <Tip title="Save to device">
                <Button
                  size="small"
                  type="text"
                  icon={<CloudDownloadOutlined />}
                  aria-label="Save to device"
                  href={savedFileAddress(h.id)}
                  download=""
                />
              </Tip>
            )}
            {h.filePath && !onServer && (
              <Tip title="Reveal in Finder">
                <Button
                  size="small"
                  type="text"
                  icon={<FolderOpenOutlined />}
                  aria-label="Reveal in Finder"
                  onClick={() => queue.revealHistoryItem(h.filePath!)}
                />
              </Tip>
            )}
            <Tip title="Remove from history">
              <Button size="small" type="text" icon={<DeleteOutlined />} aria-label="Remove from history" onClick={() => queue.removeFromHistory(h.id)} />
            </Tip>
          </div>
        </div>
      ))}
    </div>
  );
}
