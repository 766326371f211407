// When the tool set-up dialog shows: never while ready, at once on error, otherwise only after
// the overall state has stayed unchanged (and not ready) for 1500 ms. Once shown it stays until ready.
import type { OverallState } from '../shell/toolBootstrap';

export const SETUP_DIALOG_DELAY_MS = 1500;

export class SetupDialogVisibility {
  private visible = false;
  private last: OverallState | null = null;
  private timer: ReturnType<typeof setTimeout> | null = null;

  constructor(private readonly onChange: (visible: boolean) => void) {}

  private setVisible(v: boolean): void {
    if (v === this.visible) return;
    this.visible = v;
    this.onChange(v);
  }

  private clearTimer(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }

  update(state: OverallState): void {
    if (state === this.last) return;
    this.last = state;
    this.clearTimer();
    if (state === 'ready') return this.setVisible(false);
    if (state === 'error') return this.setVisible(true);
    if (this.visible) return;
    this.timer = setTimeout(() => {
      this.timer = null;
      this.setVisible(true);
    }, SETUP_DIALOG_DELAY_MS);
  }

  isVisible(): boolean {
    return this.visible;
  }

  dispose(): void {
    this.clearTimer();
  }
}
