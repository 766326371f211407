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
import { followLanguageSetting } from './i18n/follow';

applyPageTheme(accessTo(useThemeStore).read().theme);

// The first screen waits for its messages when the language is not English (a chunk the program
// itself serves); it is drawn in English should they not come.
const root = document.getElementById('root');
const messagesIn = followLanguageSetting().catch(() => undefined);
const drawn = Promise.race([messagesIn, new Promise((r) => setTimeout(r, 1500))]);
if (root) void drawn.then(() => {
  createRoot(root).render(
    <ErrorBoundary>
      <App />
    </ErrorBoundary>,
  );
  requestAnimationFrame(() => {
    document.getElementById('lk-splash')?.remove();
    performance.mark('lk-splash-removed');
  });
});
