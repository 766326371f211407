// The settings' words for a server's page on a phone: installing it, and the bookmarklet that
// sends a page to the server where the phone has no share sheet for it (iOS).
import { CopyOutlined, SendOutlined } from '@ant-design/icons';
import { Button } from 'antd';
import { useLayoutEffect, useRef } from 'react';
import { PRODUCT_NAME, useT } from '../i18n/locale';
import { notify } from '../shell/notify';
import { bookmarkletCode } from './share';

export function PhoneBlock({ origin = window.location.origin }: { origin?: string }) {
  const t = useT();
  const code = bookmarkletCode(origin);
  const link = useRef<HTMLAnchorElement | null>(null);
  // React blocks a javascript: address given as a property; the bookmarklet is one by nature
  // (the page's own rules keep it from running here: it is only ever bookmarked).
  useLayoutEffect(() => {
    link.current?.setAttribute('href', code);
  }, [code]);
  const copy = () => {
    const done = navigator.clipboard?.writeText(code) ?? Promise.reject(new Error('no clipboard'));
    done.then(
      () => notify.success(t('settings.bookmarkletCopied'), { key: 'bookmarklet' }),
      () => notify.warning(t('settings.bookmarkletCopyFailed'), { key: 'bookmarklet' }),
    );
  };
  return (
    <div className="lk-set-phone">
      <p className="lk-set-note">{t('settings.phoneInstall', { product: PRODUCT_NAME })}</p>
      <div className="lk-set-row lk-set-bookmarklet-row">
        <a ref={link} className="lk-bookmarklet" onClick={(e) => e.preventDefault()} draggable>
          <SendOutlined /> {t('settings.bookmarklet', { product: PRODUCT_NAME })}
        </a>
        <Button size="small" icon={<CopyOutlined />} onClick={copy}>
          {t('settings.bookmarkletCopy')}
        </Button>
      </div>
      <p className="lk-set-note">{t('settings.bookmarkletHow', { product: PRODUCT_NAME })}</p>
    </div>
  );
}
