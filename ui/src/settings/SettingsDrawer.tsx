// The settings drawer, loaded the first time it opens; the page inside stays mounted after that.
import { Drawer } from 'antd';
import Settings from './Settings';

export default function SettingsDrawer({ open, onClose }: { open: boolean; onClose: () => void }) {
  return (
    <Drawer
      title="Settings"
      placement="right"
      size={440}
      open={open}
      onClose={onClose}
      forceRender={false}
      styles={{ body: { padding: 16, overflowY: 'scroll' } }}
      className="lk-settings-drawer"
      rootClassName="lk-drawer-root lk-settings-drawer-root"
    >
      <Settings open={open} />
    </Drawer>
  );
}
