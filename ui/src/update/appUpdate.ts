// Application updates through the window shell's updater: the check, the offer, the install,
// and the automatic schedule.
import { invoke, listen, type Unlisten } from '../shell/bridge';
import { errorText } from '../shell/errorText';
import { notify } from '../shell/notify';
import type { UpdateOffer } from '../shell/types';
import { PRODUCT_NAME, t as translate } from '../i18n/locale';

export const SIX_HOURS_MS = 21_600_000;
export const FOCUS_GAP_MS = 1_800_000;
const INSTALL_KEY = 'app-update-install';

export interface ConfirmOptions {
  title: string;
  content: string;
  okText: string;
  cancelText: string;
  /** Resolves when the install has ended (the dialog's confirm button shows loading meanwhile). */
  onOk: () => Promise<void>;
  /** Called once the dialog has closed by either button. */
  afterClose: () => void;
}

export type ConfirmDialog = (opts: ConfirmOptions) => void;

let confirmDialog: ConfirmDialog | null = null;

/** The root component binds the toolkit's confirmation dialog here. */
export function bindConfirmDialog(d: ConfirmDialog | null): void {
  confirmDialog = d;
}

export interface UpdaterDeps {
  check: () => Promise<UpdateOffer | null>;
  install: () => Promise<unknown>;
  restart: () => Promise<unknown>;
}

let updater: UpdaterDeps = {
  check: () => invoke('shell.update_check'),
  install: () => invoke('shell.update_install'),
  restart: () => invoke('shell.restart'),
};

/** Replaces the updater facilities (tests). */
export function setUpdater(u: UpdaterDeps): void {
  updater = u;
}

let offerOnScreen = false;

export function isOfferOnScreen(): boolean {
  return offerOnScreen;
}

export function releaseNotesText(body: string | null | undefined): string {
  const t = (body ?? '').trim();
  return t || translate('update.notes', { product: PRODUCT_NAME });
}

async function installAndRestart(): Promise<void> {
  notify.loading(translate('update.downloading'), { key: INSTALL_KEY, duration: 0 });
  try {
    await updater.install();
    notify.destroy(INSTALL_KEY);
    await updater.restart();
  } catch (err) {
    notify.destroy(INSTALL_KEY);
    notify.error(translate('update.failed'));
    console.error('update install failed:', errorText(err));
  }
}

/** Asks the updater for a newer release and offers it. Returns once the offer is shown. */
export async function checkForAppUpdate({ manual = false }: { manual?: boolean } = {}): Promise<void> {
  try {
    const offer = await updater.check();
    if (!offer) {
      if (manual) notify.success(translate('update.latest'));
      return;
    }
    if (offerOnScreen) return;
    if (!confirmDialog) throw new Error('no dialog available');
    offerOnScreen = true;
    confirmDialog({
      title: translate('update.available', { version: offer.version }),
      content: releaseNotesText(offer.body),
      okText: translate('update.install'),
      cancelText: translate('update.later'),
      onOk: installAndRestart,
      afterClose: () => {
        offerOnScreen = false;
      },
    });
  } catch (err) {
    if (manual) notify.error(translate('update.checkFailed'));
    console.warn('app update check skipped:', errorText(err));
  }
}

export interface ScheduleDeps {
  now: () => number;
  check: () => Promise<void>;
  onFocus: (handler: (focused: boolean) => void) => Promise<Unlisten>;
  setInterval: (cb: () => void, ms: number) => unknown;
  clearInterval: (h: unknown) => void;
}

const scheduleDefaults = (): ScheduleDeps => ({
  now: () => Date.now(),
  check: () => checkForAppUpdate(),
  onFocus: (h) => listen('shell.focus', (p) => h(!!p?.focused)),
  setInterval: (cb, ms) => setInterval(cb, ms),
  clearInterval: (h) => clearInterval(h as ReturnType<typeof setInterval>),
});

/**
 * Automatic checks: one at once, one every six hours, and one when the window gains focus at
 * least 30 minutes after the last automatic check. Returns the function that stops them.
 */
export function startUpdateSchedule(overrides: Partial<ScheduleDeps> = {}): () => void {
  const d = { ...scheduleDefaults(), ...overrides };
  let stopped = false;
  let lastAutomatic = 0;
  const run = () => {
    lastAutomatic = d.now();
    void d.check();
  };
  run();
  const interval = d.setInterval(run, SIX_HOURS_MS);
  let unlisten: Unlisten | null = null;
  void d
    .onFocus((focused) => {
      if (stopped || !focused) return;
      if (d.now() - lastAutomatic >= FOCUS_GAP_MS) run();
    })
    .then((un) => {
      if (stopped) un();
      else unlisten = un;
    })
    .catch(() => undefined);
  return () => {
    stopped = true;
    d.clearInterval(interval);
    unlisten?.();
  };
}

