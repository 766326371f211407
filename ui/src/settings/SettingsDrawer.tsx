// The settings drawer. Its page is drawn with the drawer, even while closed (the layout draws it
// hidden when the page is idle, so that the first opening only shows it), and stays mounted.
import { Drawer } from 'antd';
import Settings from './Settings';
import { useT } from '../i18n/locale';

export default function SettingsDrawer({ open, onClose }: { open: boolean; onClose: () => void }) {
  const t = useT();
  return (
    <Drawer
      title={t('header.settings')}
      placement="right"
      size={440}
      open={open}
      onClose={onClose}
      forceRender
      styles={{ body: { padding: 16, overflowY: 'scroll' } }}
      className="lk-settings-drawer"
      rootClassName="lk-drawer-root lk-settings-drawer-root"
    >
      <Settings open={open} />
    </Drawer>
  );
}
