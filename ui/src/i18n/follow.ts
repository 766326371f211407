// Keeps the page's language in step with the "language" setting and, when that is "system", with
// the browser's language list.
import { accessTo } from '../shell/stores/stateAccess';
import { useSettingsStore } from '../shell/stores/settingsStore';
import { applyLanguageSetting } from './locale';

/** Applies the stored setting now (the returned promise ends when its messages are in) and follows it. */
export function followLanguageSetting(): Promise<void> {
  const settings = accessTo(useSettingsStore);
  let setting: unknown = settings.read().language;
  settings.subscribe((s) => {
    if (s.language === setting) return;
    setting = s.language;
    void applyLanguageSetting(setting);
  });
  window.addEventListener('languagechange', () => void applyLanguageSetting(setting));
  return applyLanguageSetting(setting);
}
