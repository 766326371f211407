// The history drawer, loaded the first time it opens.
import { Drawer } from 'antd';
import History from './History';
import { useT } from '../i18n/locale';

export default function HistoryDrawer({ open, onClose }: { open: boolean; onClose: () => void }) {
  const t = useT();
  return (
    <Drawer
      title={t('header.history')}
      placement="left"
      size={420}
      open={open}
      onClose={onClose}
      styles={{ body: { padding: 16 } }}
      className="lk-history-drawer"
      rootClassName="lk-drawer-root"
    >
      <History />
    </Drawer>
  );
}
