import { createRoot } from 'react-dom/client';
// Stores first: they move the legacy keys and read local storage before anything is drawn.
import './shell/stores/themeStore';
import './shell/stores/settingsStore';
import './shell/stores/historyStore';
import './styles/main.css';
import { App } from './shell/App';
import { ErrorBoundary } from './shell/ErrorBoundary';
import { accessTo } from './shell/stores/stateAccess';
import { useThemeStore } from './shell/stores/themeStore';
import { applyPageTheme } from './shell/theme';

applyPageTheme(accessTo(useThemeStore).read().theme);

const root = document.getElementById('root');
if (root) {
  createRoot(root).render(
    <ErrorBoundary>
      <App />
    </ErrorBoundary>,
  );
  requestAnimationFrame(() => {
    document.getElementById('lk-splash')?.remove();
    performance.mark('lk-splash-removed');
  });
}
