// The folder picker of a server's page: the subfolders of the server's downloads folder, one
// level at a time (in, up, choose). It never shows anything outside that folder; the back end
// refuses to list anything else.
import { ArrowUpOutlined, FolderOutlined, HomeOutlined } from '@ant-design/icons';
import { Button, Modal, Spin } from 'antd';
import { useEffect, useRef, useState } from 'react';
import { invoke, type FolderListing } from '../shell/bridge';
import { errorText } from '../shell/errorText';
import { childPath, parentPath, relativeInside, useFolderRequest } from './folderRequest';
import './folderPicker.css';
import { useT } from '../i18n/locale';

export type ListFolders = (path: string) => Promise<FolderListing>;

const listFromServer: ListFolders = (path) => invoke('list_folders', path ? { path } : {});

export function FolderPickerDialog({
  start,
  list = listFromServer,
  onDone,
}: {
  start: string;
  list?: ListFolders;
  onDone: (path: string | null) => void;
}) {
  const t = useT();
  const [listing, setListing] = useState<FolderListing | null>(null);
  const [loading, setLoading] = useState(true);
  const [problem, setProblem] = useState<string | null>(null);
  const [open, setOpen] = useState(true);
  const asked = useRef(0);
  const result = useRef<string | null>(null);

  const go = async (path: string, fallback?: string) => {
    const mine = ++asked.current;
    setLoading(true);
    try {
      const next = await list(path);
      if (mine !== asked.current) return;
      setListing(next);
      setProblem(null);
    } catch (err) {
      if (mine !== asked.current) return;
      if (fallback !== undefined) {
        void go(fallback);
        return;
      }
      setProblem(errorText(err));
    } finally {
      if (mine === asked.current) setLoading(false);
    }
  };

  // The downloads folder first; then, when the starting folder lies inside it, that folder.
  useEffect(() => {
    let cancelled = false;
    void (async () => {
      try {
        const root = await list('');
        if (cancelled) return;
        const inside = start ? relativeInside(root.root, start) : null;
        if (inside) void go(inside, '');
        else {
          setListing(root);
          setLoading(false);
        }
      } catch (err) {
        if (cancelled) return;
        setProblem(errorText(err));
        setLoading(false);
      }
    })();
    return () => {
      cancelled = true;
    };
    // Once, for the folder the dialog opened with.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const close = (path: string | null) => {
    result.current = path;
    setOpen(false);
  };

  const here = listing?.path ?? '';
  const crumbs = here ? here.split('/') : [];

  return (
    <Modal
      open={open}
      title={t('picker.title')}
      className="lk-folder-picker"
      onCancel={() => close(null)}
      afterClose={() => onDone(result.current)}
      destroyOnHidden
      footer={[
        <Button key="cancel" onClick={() => close(null)}>
          {t('common.cancel')}
        </Button>,
        <Button key="choose" type="primary" className="lk-folder-choose" disabled={!listing || loading} onClick={() => listing && close(listing.absolute)}>
          {t('picker.use')}
        </Button>,
      ]}
    >
      <div className="lk-folder-where">
        <Button
          size="small"
          icon={<ArrowUpOutlined />}
          aria-label={t('picker.up')}
          className="lk-folder-up"
          disabled={!listing || here === '' || loading}
          onClick={() => void go(parentPath(here))}
        />
        <nav className="lk-folder-crumbs" aria-label={t('picker.folder')}>
          <button type="button" className="lk-folder-crumb" onClick={() => void go('')} disabled={!listing || loading}>
            <HomeOutlined /> <span>{listing ? lastName(listing.root) : t('list.downloads')}</span>
          </button>
          {crumbs.map((name, i) => (
            <span key={i} className="lk-folder-crumb-step">
              <span aria-hidden="true">/</span>
              <button
                type="button"
                className="lk-folder-crumb"
                disabled={loading || i === crumbs.length - 1}
                onClick={() => void go(crumbs.slice(0, i + 1).join('/'))}
              >
                {name}
              </button>
            </span>
          ))}
        </nav>
      </div>
      {problem && (
        <div className="lk-folder-problem" role="alert">
          {problem}
        </div>
      )}
      <Spin spinning={loading} delay={150}>
        <ul className="lk-folder-list" aria-label={t('picker.subfolders')} aria-busy={loading}>
          {listing?.folders.map((name) => (
            <li key={name}>
              <button type="button" className="lk-folder-item" disabled={loading} onClick={() => void go(childPath(here, name))}>
                <FolderOutlined /> <span>{name}</span>
              </button>
            </li>
          ))}
          {listing && listing.folders.length === 0 && <li className="lk-folder-empty">{t('picker.empty')}</li>}
        </ul>
      </Spin>
      {listing && <div className="lk-folder-absolute" title={listing.absolute}>{listing.absolute}</div>}
    </Modal>
  );
}

function lastName(path: string): string {
  const parts = path.split('/').filter(Boolean);
  return parts.length ? parts[parts.length - 1] : path || '/';
}

/** The dialog of the open request, if any. */
export default function FolderPicker() {
  const request = useFolderRequest((s) => s.request);
  if (!request) return null;
  return <FolderPickerDialog key={request.id} start={request.start} onDone={request.settle} />;
}
