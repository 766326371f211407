// The toolkit's transient messages, bound to the page's `notify` functions. Loaded just after
// the first screen is drawn; `notify` holds what is said before then.
import { CloseOutlined } from '@ant-design/icons';
import { message } from 'antd';
import { useEffect } from 'react';
import { bindMessageSink, type MessageAction } from './notify';
import { t } from '../i18n/locale';

let unkeyed = 0;

function Content({ text, action, dismiss }: { text: string; action?: MessageAction; dismiss?: () => void }) {
  if (!action && !dismiss) return <>{text}</>;
  return (
    <span className="lk-message">
      <span className="lk-message-text">{text}</span>
      {action && (
        <button type="button" className="lk-message-action" onClick={action.onClick}>
          {action.label}
        </button>
      )}
      {dismiss && (
        <button type="button" className="lk-message-dismiss" aria-label={t('message.dismiss')} title={t('message.dismiss')} onClick={dismiss}>
          <CloseOutlined aria-hidden="true" />
        </button>
      )}
    </span>
  );
}

export default function MessageHost() {
  const [api, holder] = message.useMessage({ top: 58, maxCount: 6 });
  useEffect(() => {
    bindMessageSink({
      open: ({ type, content, key, duration, action }) => {
        // a message that stays has a way to go
        const id = key ?? `lk-message-${++unkeyed}`;
        const dismiss = duration === 0 && type !== 'loading' ? () => api.destroy(id) : undefined;
        void api.open({ type, content: <Content text={content} action={action} dismiss={dismiss} />, key: id, duration });
      },
      destroy: (key) => api.destroy(key),
    });
    return () => bindMessageSink(null);
  }, [api]);
  return holder;
}
