// The history drawer, loaded the first time it opens.
import { Drawer } from 'antd';
import History from './History';

export default function HistoryDrawer({ open, onClose }: { open: boolean; onClose: () => void }) {
  return (
    <Drawer
      title="History"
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
