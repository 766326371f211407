// A small notice while the page's link to the back end is down: calls wait for it, and the queue
// is brought up to date once it is back.
import { LoadingOutlined, LockOutlined } from '@ant-design/icons';
import { useSyncExternalStore } from 'react';
import { connectionState, onConnectionChange } from './bridge';
import { PRODUCT_NAME, useT } from '../i18n/locale';

export function ConnectionBanner() {
  const t = useT();
  const state = useSyncExternalStore(onConnectionChange, connectionState);
  if (state === 'signed-out') {
    return (
      <div className="lk-reconnecting lk-signed-out" role="alert">
        <LockOutlined aria-hidden="true" />
        <span>{t('connection.signedOut', { product: PRODUCT_NAME })}</span>
      </div>
    );
  }
  if (state !== 'reconnecting') return null;
  return (
    <div className="lk-reconnecting" role="status" aria-live="polite">
      <LoadingOutlined spin aria-hidden="true" />
      <span>{t('connection.reconnecting')}</span>
    </div>
  );
}
