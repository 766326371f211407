// The toolkit's transient messages, bound to the page's `notify` functions. Loaded just after
// the first screen is drawn; `notify` holds what is said before then.
import { message } from 'antd';
import { useEffect } from 'react';
import { bindMessageSink } from './notify';

export default function MessageHost() {
  const [api, holder] = message.useMessage({ top: 58, maxCount: 6 });
  useEffect(() => {
    bindMessageSink({
      open: ({ type, content, key, duration }) => {
        void api.open({ type, content, key, duration });
      },
      destroy: (key) => api.destroy(key),
    });
    return () => bindMessageSink(null);
  }, [api]);
  return holder;
}
