// Choosing the download folder from a server's page (the main view's folder tag): the page's own
// picker, then the settings saved with the new folder. A refused save puts the old folder back.
import { invoke } from '../shell/bridge';
import { errorText } from '../shell/errorText';
import { notify } from '../shell/notify';
import { settingsRecord, useSettingsStore } from '../shell/stores/settingsStore';
import { FOLDER_FAILED, FOLDER_UPDATED } from '../settings/settingsController';
import { pickServerFolder } from './folderRequest';

export async function chooseServerDownloadFolder(pick: (start: string) => Promise<string | null> = pickServerFolder): Promise<void> {
  const before = useSettingsStore.getState().downloadPath;
  const chosen = await pick(before);
  if (!chosen || chosen === before) return;
  useSettingsStore.getState().updateSettings({ downloadPath: chosen });
  try {
    await invoke('save_settings', { settings: settingsRecord(useSettingsStore.getState()) });
    notify.success(FOLDER_UPDATED);
  } catch (err) {
    useSettingsStore.getState().updateSettings({ downloadPath: before });
    notify.error(`${FOLDER_FAILED}: ${errorText(err)}`);
  }
}
