// The form that changes a watched playlist or channel: its format and quality, its folder and
// the filter its titles must match. The back end checks the filter; a refusal keeps the form open.
import { FolderOpenOutlined } from '@ant-design/icons';
import { Button, Form, Input, Modal, Select } from 'antd';
import { useState } from 'react';
import { useT } from '../i18n/locale';
import { notify } from '../shell/notify';
import type { SubscriptionRecord } from '../shell/types';
import type { WatchedController } from './watchedController';

const FORMATS = [
  { label: 'MP3', value: 'mp3' },
  { label: 'M4A', value: 'm4a' },
  { label: 'Opus', value: 'opus' },
  { label: 'MP4', value: 'mp4' },
];
const MP3_QUALITIES = [
  { label: '320 CBR', value: '320cbr' },
  { label: 'VBR', value: 'vbr' },
];
const VIDEO_QUALITIES = ['2160p', '1440p', '1080p', '720p', '480p', '360p'];

interface Values {
  format: string;
  quality: string;
  audioQuality: string;
  outputPath: string;
  titleFilter: string;
}

export function EditSubscription({
  record,
  controller,
  chooseFolder,
  onClose,
}: {
  record: SubscriptionRecord;
  controller: WatchedController;
  chooseFolder: (current: string) => Promise<unknown>;
  onClose: () => void;
}) {
  const t = useT();
  const [form] = Form.useForm<Values>();
  const [saving, setSaving] = useState(false);
  const format = Form.useWatch('format', form) ?? record.format;
  const initial: Values = {
    format: record.format,
    quality: record.quality || 'best',
    audioQuality: record.audioQuality || '320cbr',
    outputPath: record.outputPath,
    titleFilter: record.titleFilter ?? '',
  };
  const browse = async () => {
    let path: unknown;
    try {
      path = await chooseFolder(form.getFieldValue('outputPath') ?? record.outputPath);
    } catch {
      return; // dismissed or failed: the folder stays
    }
    if (typeof path === 'string' && path) form.setFieldsValue({ outputPath: path });
  };
  const save = async (v: Values) => {
    setSaving(true);
    const ok = await controller.change({
      id: record.id,
      format: v.format,
      quality: v.format === 'mp4' ? v.quality : 'best',
      ...(v.format === 'mp3' ? { audioQuality: v.audioQuality } : {}),
      outputPath: v.outputPath,
      titleFilter: v.titleFilter.trim() === '' ? null : v.titleFilter.trim(),
    });
    setSaving(false);
    if (!ok) return;
    notify.success(t('watched.saved', { title: record.title }), { key: 'watched' });
    onClose();
  };
  return (
    <Modal
      open
      title={t('watched.editTitle', { title: record.title })}
      onCancel={onClose}
      className="lk-watch-edit"
      okText={t('watched.save')}
      cancelText={t('common.cancel')}
      confirmLoading={saving}
      onOk={() => form.submit()}
      destroyOnHidden
    >
      <Form<Values> form={form} layout="vertical" size="small" initialValues={initial} onFinish={(v) => void save(v)} requiredMark={false}>
        <div className="lk-set-row">
          <Form.Item label={t('settings.format')} name="format">
            <Select options={FORMATS} style={{ width: 110 }} />
          </Form.Item>
          {format === 'mp4' && (
            <Form.Item label={t('settings.videoQuality')} name="quality">
              <Select options={[{ label: t('settings.qualityBest'), value: 'best' }, ...VIDEO_QUALITIES.map((q) => ({ label: q, value: q }))]} style={{ width: 120 }} />
            </Form.Item>
          )}
          {format === 'mp3' && (
            <Form.Item label={t('settings.mp3Quality')} name="audioQuality">
              <Select options={MP3_QUALITIES} style={{ width: 110 }} />
            </Form.Item>
          )}
        </div>
        <Form.Item label={t('settings.folder')}>
          <div className="lk-set-folder-row">
            <Form.Item name="outputPath" noStyle rules={[{ required: true, message: t('settings.selectFolder') }]}>
              <Input readOnly />
            </Form.Item>
            <Button icon={<FolderOpenOutlined />} onClick={() => void browse()}>
              {t('settings.browse')}
            </Button>
          </div>
        </Form.Item>
        <Form.Item label={t('watched.titleFilter')} name="titleFilter" extra={t('watched.titleFilterExtra')}>
          <Input maxLength={500} />
        </Form.Item>
      </Form>
    </Modal>
  );
}
