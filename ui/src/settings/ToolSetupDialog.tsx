import { CheckCircleFilled, CloseCircleFilled, CloudDownloadOutlined } from '@ant-design/icons';
import { Alert, Button, Modal, Progress } from 'antd';
import { useId } from 'react';
import { Equalizer } from '../downloads/Equalizer';
import { TOOL_NAMES, type BootstrapSnapshot, type ToolName, type ToolStatus } from '../shell/toolBootstrap';
import { failedTools, setupProblemText, toolErrorText, toolNoticeText } from './toolProblems';
import { PRODUCT_NAME, useT, type Translate } from '../i18n/locale';

/** "yt-dlp (downloader engine)": a tool's name and what it is for. */
export function toolDisplayName(tool: ToolName, t: Translate): string {
  return t('tools.name', { tool });
}

export function toolStatusLine(tool: ToolName, s: ToolStatus, t: Translate): string {
  switch (s.state) {
    case 'ready':
      return t('tools.ready', { source: s.source === 'system' || s.source === 'custom' ? s.source : 'managed', version: s.version ?? '', v: s.version ? 'yes' : 'no' });
    case 'in-progress':
      return t('tools.checking', { tool });
    case 'error':
      return t('tools.failed');
    default:
      return t('tools.pending');
  }
}

function ToolIcon({ state }: { state: ToolStatus['state'] }) {
  switch (state) {
    case 'ready':
      return <CheckCircleFilled className="lk-tool-icon lk-tool-ok" />;
    case 'error':
      return <CloseCircleFilled className="lk-tool-icon lk-tool-failed" />;
    case 'in-progress':
      return (
        <span className="lk-tool-icon">
          <Equalizer bars={4} size="small" />
        </span>
      );
    default:
      return <CloudDownloadOutlined className="lk-tool-icon lk-faint" />;
  }
}

export interface ToolSetupDialogProps {
  open: boolean;
  snapshot: BootstrapSnapshot;
  onRetry: () => void;
  /** Leaves the dialog: the main view then says what is missing. */
  onClose?: () => void;
  /** Leaves the dialog for the settings (proxy, the yt-dlp path). */
  onSettings?: () => void;
}

export default function ToolSetupDialog({ open, snapshot, onRetry, onClose, onSettings }: ToolSetupDialogProps) {
  const t = useT();
  const ready = TOOL_NAMES.filter((tool) => snapshot.tools[tool].state === 'ready').length;
  const failed = failedTools(snapshot);
  const isError = snapshot.overall === 'error';
  const headingId = useId();
  // The toolkit names a dialog only by its own title bar, which this dialog does not use: name it by its heading.
  const nameDialog = (el: HTMLDivElement | null) => {
    el?.closest('[role="dialog"]')?.setAttribute('aria-labelledby', headingId);
  };

  return (
    <Modal
      open={open}
      closable={false}
      mask={{ closable: false }}
      // Escape leaves only a failed set-up (as Close does); a running one is waited for.
      keyboard={isError && !!onClose}
      onCancel={onClose}
      footer={null}
      width={460}
      centered
      className="lk-setup-dialog"
      styles={{ body: { padding: 0 } }}
    >
      <div className="lk-setup" ref={nameDialog}>
        <div>
          <div className="lk-setup-heading" id={headingId}>
            {t('tools.heading', { product: PRODUCT_NAME })}
          </div>
          <div className="lk-setup-sub">{t('tools.sub', { product: PRODUCT_NAME })}</div>
        </div>
        <Progress
          percent={Math.round((ready / 3) * 100)}
          status={isError ? 'exception' : 'active'}
          format={(p) => t('row.percent', { percent: p ?? 0 })}
        />
        <div className="lk-setup-tools">
          {TOOL_NAMES.map((tool) => (
            <div key={tool} className="lk-setup-tool" data-tool={tool} data-state={snapshot.tools[tool].state}>
              <ToolIcon state={snapshot.tools[tool].state} />
              <div>
                <div className="lk-setup-tool-name">{toolDisplayName(tool, t)}</div>
                <div className="lk-setup-tool-status">{toolStatusLine(tool, snapshot.tools[tool], t)}</div>
                {snapshot.tools[tool].notice && (
                  <div className="lk-setup-tool-notice" role="note">
                    {toolNoticeText(snapshot.tools[tool].notice)}
                  </div>
                )}
              </div>
            </div>
          ))}
        </div>
        {isError && (
          <>
            <Alert
              type="error"
              title={t('tools.setupFailed')}
              description={
                <div className="lk-setup-errors">
                  {failed.map((tool) => (
                    <div key={tool} className="lk-setup-error">
                      <b>{tool}:</b> {toolErrorText(tool, snapshot.tools[tool].error)}
                    </div>
                  ))}
                  <div className="lk-setup-hint">{setupProblemText(snapshot)}</div>
                </div>
              }
            />
            <div className="lk-setup-retry">
              {onClose && (
                <Button className="lk-setup-close" onClick={onClose}>
                  {t('tools.close')}
                </Button>
              )}
              {onSettings && (
                <Button className="lk-setup-settings" onClick={onSettings}>
                  {t('header.settings')}
                </Button>
              )}
              <Button type="primary" onClick={onRetry}>
                {t('row.retry')}
              </Button>
            </div>
          </>
        )}
      </div>
    </Modal>
  );
}
