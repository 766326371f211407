// A small notice while the page's link to the back end is down: calls wait for it, and the queue
// is brought up to date once it is back.
import { LoadingOutlined, LockOutlined } from '@ant-design/icons';
import { useSyncExternalStore } from 'react';
import { connectionState, onConnectionChange, SIGNED_OUT_TEXT } from './bridge';

export const RECONNECTING_TEXT = 'Reconnecting…';

export function ConnectionBanner() {
  const state = useSyncExternalStore(onConnectionChange, connectionState);
  if (state === 'signed-out') {
    return (
      <div className="lk-reconnecting lk-signed-out" role="alert">
        <LockOutlined aria-hidden="true" />
        <span>{SIGNED_OUT_TEXT}</span>
      </div>
    );
  }
  if (state !== 'reconnecting') return null;
  return (
    <div className="lk-reconnecting" role="status" aria-live="polite">
      <LoadingOutlined spin aria-hidden="true" />
      <span>{RECONNECTING_TEXT}</span>
    </div>
  );
}
