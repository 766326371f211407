import { CheckCircleFilled, CloseCircleFilled, CloudDownloadOutlined } from '@ant-design/icons';
import { Alert, Button, Modal, Progress } from 'antd';
import { useId } from 'react';
import { Equalizer } from '../downloads/Equalizer';
import { TOOL_NAMES, type BootstrapSnapshot, type ToolName, type ToolStatus } from '../shell/toolBootstrap';
import { failedTools, setupProblemText } from './toolProblems';

export const TOOL_DISPLAY_NAMES: Record<ToolName, string> = {
  'yt-dlp': 'yt-dlp (downloader engine)',
  deno: 'deno (YouTube extraction runtime)',
  ffmpeg: 'ffmpeg (audio + cover-art)',
};

export function toolStatusLine(tool: ToolName, s: ToolStatus): string {
  switch (s.state) {
    case 'ready':
      if (s.source === 'system' || s.source === 'custom') return `ready (${s.source} ${s.version ?? ''}`.trimEnd() + ')';
      return `ready ${s.version ?? ''}`.trimEnd();
    case 'in-progress':
      return `checking ${tool}…`;
    case 'error':
      return 'failed';
    default:
      return 'pending';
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
  const ready = TOOL_NAMES.filter((t) => snapshot.tools[t].state === 'ready').length;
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
          <div className="lk-setup-heading" id={headingId}>Setting up Larkspur</div>
          <div className="lk-setup-sub">Larkspur verifies required tools on launch. Missing tools are installed automatically.</div>
        </div>
        <Progress
          percent={Math.round((ready / 3) * 100)}
          status={isError ? 'exception' : 'active'}
          format={(p) => `${p}%`}
        />
        <div className="lk-setup-tools">
          {TOOL_NAMES.map((t) => (
            <div key={t} className="lk-setup-tool" data-tool={t} data-state={snapshot.tools[t].state}>
              <ToolIcon state={snapshot.tools[t].state} />
              <div>
                <div className="lk-setup-tool-name">{TOOL_DISPLAY_NAMES[t]}</div>
                <div className="lk-setup-tool-status">{toolStatusLine(t, snapshot.tools[t])}</div>
                {snapshot.tools[t].notice && (
                  <div className="lk-setup-tool-notice" role="note">
                    {snapshot.tools[t].notice}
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
              title="Setup failed"
              description={
                <div className="lk-setup-errors">
                  {failed.map((t) => (
                    <div key={t} className="lk-setup-error">
                      <b>{t}:</b> {snapshot.tools[t].error}
                    </div>
                  ))}
                  <div className="lk-setup-hint">{setupProblemText(snapshot)}</div>
                </div>
              }
            />
            <div className="lk-setup-retry">
              {onClose && (
                <Button className="lk-setup-close" onClick={onClose}>
                  Close
                </Button>
              )}
              {onSettings && (
                <Button className="lk-setup-settings" onClick={onSettings}>
                  Settings
                </Button>
              )}
              <Button type="primary" onClick={onRetry}>
                Retry
              </Button>
            </div>
          </>
        )}
      </div>
    </Modal>
  );
}
