import { Component, type ErrorInfo, type ReactNode } from 'react';
import { errorText } from './errorText';

interface State {
  failed: boolean;
}

/**
 * The outermost component: a fault while drawing the page shows a short message and a way to
 * start the page again, never a blank window. Plain elements only, so it draws whatever broke.
 */
export class ErrorBoundary extends Component<{ children: ReactNode; onReload?: () => void }, State> {
  state: State = { failed: false };

  static getDerivedStateFromError(): State {
    return { failed: true };
  }

  componentDidCatch(error: unknown, info: ErrorInfo): void {
    console.error('the page stopped drawing:', errorText(error), info.componentStack ?? '');
  }

  private reload = () => {
    if (this.props.onReload) this.props.onReload();
    else window.location.reload();
  };

  render() {
    if (!this.state.failed) return this.props.children;
    return (
      <div className="lk-crash" role="alert">
        <div className="lk-crash-title">Something went wrong</div>
        <div className="lk-crash-text">Larkspur could not show this page. Your downloads and settings are kept.</div>
        <button type="button" className="lk-crash-reload" onClick={this.reload} autoFocus>
          Reload
        </button>
      </div>
    );
  }
}
