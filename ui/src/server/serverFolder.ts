// Choosing the download folder from a server's page (the main view's folder tag): the page's own
// picker, then the settings saved with the new folder. A refused save puts the old folder back.
import { invoke } from '../shell/bridge';
import { errorText } from '../shell/errorText';
import { notify } from '../shell/notify';
import { settingsRecord, type SettingsState } from '../shell/stores/settingsStore';
import type { StateAccess } from '../shell/stores/stateAccess';
import { t } from '../i18n/locale';
import { pickServerFolder } from './folderRequest';

export async function chooseServerDownloadFolder(
  settings: StateAccess<SettingsState>,
  pick: (start: string) => Promise<string | null> = pickServerFolder,
): Promise<void> {
  const before = settings.read().downloadPath;
  const chosen = await pick(before);
  if (!chosen || chosen === before) return;
  settings.change(() => ({ downloadPath: chosen }));
  try {
    await invoke('save_settings', { settings: settingsRecord(settings.read()) });
    notify.success(t('settings.folderUpdated'));
  } catch (err) {
    settings.change(() => ({ downloadPath: before }));
    notify.error(t('settings.folderFailedWith', { error: errorText(err) }));
  }
}
