// The toolkit's confirmation dialog for update offers, loaded with the first offer. Offers made
// before it loaded are shown as soon as it is there.
import { Modal } from 'antd';
import { useEffect } from 'react';
import { bindConfirmDialog, type ConfirmOptions } from './appUpdate';

export default function ConfirmHost({ waiting }: { waiting: ConfirmOptions[] }) {
  const [modal, holder] = Modal.useModal();
  useEffect(() => {
    const show = (o: ConfirmOptions) => {
      modal.confirm({
        title: o.title,
        content: <div className="lk-update-notes">{o.content}</div>,
        okText: o.okText,
        cancelText: o.cancelText,
        onOk: o.onOk,
        afterClose: o.afterClose,
      });
    };
    bindConfirmDialog(show);
    for (const o of waiting.splice(0)) show(o);
  }, [modal, waiting]);
  return holder;
}
