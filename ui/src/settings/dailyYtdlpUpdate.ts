// Keeps yt-dlp current: at most one check a day, then the update when there is one.
import { errorText } from '../shell/errorText';
import { notify } from '../shell/notify';
import { SystemService } from '../shell/services';
import { localStore } from '../shell/stores/storage';
import { t } from '../i18n/locale';

export const LAST_CHECK_KEY = 'ytdlp-last-update-check';
export const DAY_MS = 86_400_000;

export interface DailyUpdateDeps {
  check: () => Promise<{ has_update: boolean }>;
  apply: () => Promise<{ new_version: string }>;
  now: () => number;
  storage: Pick<Storage, 'getItem' | 'setItem'> | null;
}

const defaults = (): DailyUpdateDeps => ({
  check: SystemService.checkForYtdlpUpdate,
  apply: SystemService.applyYtdlpUpdate,
  now: () => Date.now(),
  storage: localStore(),
});

/** Starts the daily check; returns the function that makes any later answer void. */
export function startDailyYtdlpUpdate(overrides: Partial<DailyUpdateDeps> = {}): () => void {
  const deps = { ...defaults(), ...overrides };
  let stopped = false;
  const last = Number(deps.storage?.getItem(LAST_CHECK_KEY) ?? 0) || 0;
  if (deps.now() - last < DAY_MS) return () => undefined;

  void (async () => {
    try {
      const check = await deps.check();
      if (stopped) return;
      deps.storage?.setItem(LAST_CHECK_KEY, String(deps.now()));
      if (!check.has_update) return;
      const applied = await deps.apply();
      if (stopped) return;
      notify.success(t('update.ytdlpUpdated', { version: applied.new_version }), { duration: 4 });
    } catch (err) {
      if (!stopped) console.warn('yt-dlp update check failed:', errorText(err));
    }
  })();

  return () => {
    stopped = true;
  };
}
