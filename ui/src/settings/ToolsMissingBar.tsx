// Shown above the main view once the set-up dialog was closed with tools missing: what is
// missing, and the ways on (Retry, Settings).
import { ExclamationCircleOutlined, LoadingOutlined } from '@ant-design/icons';
import { Button } from 'antd';
import type { BootstrapSnapshot } from '../shell/toolBootstrap';
import { setupProblemText } from './toolProblems';
import { useT } from '../i18n/locale';

export function ToolsMissingBar({ snapshot, onRetry, onSettings }: { snapshot: BootstrapSnapshot; onRetry: () => void; onSettings: () => void }) {
  const t = useT();
  if (snapshot.overall === 'ready') return null;
  const checking = snapshot.overall === 'in-progress';
  return (
    <div className="lk-tools-bar" role={checking ? 'status' : 'alert'} data-state={snapshot.overall}>
      {checking ? <LoadingOutlined spin aria-hidden="true" /> : <ExclamationCircleOutlined aria-hidden="true" />}
      <span className="lk-tools-bar-text">{checking ? t('tools.again') : setupProblemText(snapshot)}</span>
      {!checking && (
        <span className="lk-tools-bar-actions">
          <Button size="small" onClick={onSettings}>
            {t('header.settings')}
          </Button>
          <Button size="small" type="primary" onClick={onRetry}>
            {t('row.retry')}
          </Button>
        </span>
      )}
    </div>
  );
}
