// The "Watched" drawer, loaded the first time it opens.
import { Drawer } from 'antd';
import { useT } from '../i18n/locale';
import { useControllers } from '../shell/pageControllers';
import { Watched } from './Watched';

export default function WatchedDrawer({ open, onClose }: { open: boolean; onClose: () => void }) {
  const t = useT();
  const { watched, chooseFolder } = useControllers();
  return (
    <Drawer
      title={t('watched.title')}
      placement="left"
      size={460}
      open={open}
      onClose={onClose}
      styles={{ body: { padding: 16 } }}
      className="lk-watched-drawer"
      rootClassName="lk-drawer-root"
    >
      {open ? <Watched controller={watched} chooseFolder={chooseFolder} /> : null}
    </Drawer>
  );
}
