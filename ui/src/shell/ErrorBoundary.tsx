import { Component, type ErrorInfo, type ReactNode } from 'react';
import { errorText } from './errorText';
import { PRODUCT_NAME, t } from '../i18n/locale';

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
        <div className="lk-crash-title">{t('crash.title')}</div>
        <div className="lk-crash-text">{t('crash.text', { product: PRODUCT_NAME })}</div>
        <button type="button" className="lk-crash-reload" onClick={this.reload} autoFocus>
          {t('crash.reload')}
        </button>
      </div>
    );
  }
}
