// The tag form: a small dialog over a ready row or a result, filled from the video's information.
import { DownloadOutlined, SaveOutlined, TagsOutlined } from '@ant-design/icons';
import { Button, Form, Input, Modal, Switch } from 'antd';
import type { Rule } from 'antd/es/form';
import { useEffect, useState } from 'react';
import { useControllers } from '../shell/pageControllers';
import { useControllerState } from '../shell/stores/controllerStore';
import { Equalizer } from './Equalizer';
import { chapterTime, TAG_MAX_LENGTH, TAG_TEXT, tagProblems, type TagFormValues } from './tagForm';
import './tagEditor.css';
import { useT } from '../i18n/locale';

/** A field's check: the form's rules for that field, over every field's value (track and its total go together). */
function rulesFor(name: keyof TagFormValues): Rule[] {
  return [
    ({ getFieldsValue }) => ({
      validator: () => {
        const problem = tagProblems(getFieldsValue(true) as TagFormValues)[name];
        return problem ? Promise.reject(new Error(problem)) : Promise.resolve();
      },
    }),
  ];
}

function TextField({ name, label, autoFocus = false }: { name: keyof TagFormValues; label: string; autoFocus?: boolean }) {
  const form = Form.useFormInstance();
  return (
    <Form.Item name={name} label={label} rules={rulesFor(name)} className={`lk-tag-field lk-tag-${name}`}>
      <Input maxLength={TAG_MAX_LENGTH} autoComplete="off" dir="auto" autoFocus={autoFocus} onPressEnter={() => form.submit()} />
    </Form.Item>
  );
}

function NumberField({ name, label, ariaLabel, placeholder }: { name: keyof TagFormValues; label: string; ariaLabel?: string; placeholder?: string }) {
  const form = Form.useFormInstance();
  return (
    <Form.Item
      name={name}
      label={label}
      rules={rulesFor(name)}
      dependencies={name === 'track' ? ['trackTotal'] : name === 'trackTotal' ? ['track'] : []}
      className={`lk-tag-field lk-tag-${name}`}
    >
      <Input inputMode="numeric" maxLength={4} autoComplete="off" aria-label={ariaLabel} placeholder={placeholder} onPressEnter={() => form.submit()} />
    </Form.Item>
  );
}

export default function TagEditor() {
  // the words come from TAG_TEXT: a change of language draws the form again
  useT();
  const { tags } = useControllers();
  const s = useControllerState(tags);
  const [form] = Form.useForm<TagFormValues>();
  const forVideo = s.target?.kind === 'video';
  // The chapters switch, as the row had it when the form opened.
  const [split, setSplit] = useState({ session: s.session, on: s.split });
  if (split.session !== s.session) setSplit({ session: s.session, on: s.split });

  // Each opening starts from what the controller found.
  useEffect(() => {
    if (s.initial) form.setFieldsValue(s.initial);
    else form.resetFields();
  }, [form, s.initial, s.session]);

  return (
    <Modal
      open={s.open}
      width={520}
      onCancel={tags.close}
      className="lk-tag-modal"
      destroyOnHidden
      title={
        <span className="lk-tag-heading">
          <TagsOutlined aria-hidden="true" />
          <span>{TAG_TEXT.dialogTitle}</span>
        </span>
      }
      footer={[
        <Button key="cancel" onClick={tags.close}>
          {TAG_TEXT.cancel}
        </Button>,
        <Button
          key="save"
          type="primary"
          className="lk-cta lk-tag-save"
          icon={forVideo ? <DownloadOutlined /> : <SaveOutlined />}
          disabled={s.loading || !s.initial}
          onClick={() => form.submit()}
        >
          {forVideo ? TAG_TEXT.download : TAG_TEXT.save}
        </Button>,
      ]}
    >
      <p className="lk-tag-for" dir="auto">
        {s.title}
      </p>
      {s.loading || !s.initial ? (
        <div className="lk-tag-loading" aria-busy="true">
          <Equalizer bars={5} size="medium" label={TAG_TEXT.loading} />
        </div>
      ) : (
        <Form<TagFormValues>
          form={form}
          name="lk-tags"
          layout="vertical"
          size="small"
          requiredMark={false}
          initialValues={s.initial}
          onFinish={(values) => void tags.save(values, split.on)}
          className="lk-tag-form"
        >
          {s.infoFailed && (
            <p className="lk-tag-note" role="status">
              {TAG_TEXT.infoFailed}
            </p>
          )}
          {s.metadataOff && <p className="lk-tag-note">{TAG_TEXT.metadataOff}</p>}
          <div className="lk-tag-grid">
            <TextField name="title" label={TAG_TEXT.title} autoFocus />
            <TextField name="artist" label={TAG_TEXT.artist} />
            <TextField name="album" label={TAG_TEXT.album} />
            <TextField name="albumArtist" label={TAG_TEXT.albumArtist} />
          </div>
          <div className="lk-tag-numbers">
            <NumberField name="track" label={TAG_TEXT.track} />
            <NumberField name="trackTotal" label={TAG_TEXT.trackTotal} ariaLabel={TAG_TEXT.trackTotalLabel} />
            <NumberField name="year" label={TAG_TEXT.year} />
            <TextField name="genre" label={TAG_TEXT.genre} />
          </div>
          <p className="lk-tag-hint">{TAG_TEXT.emptyHint}</p>
          {s.chapters.length > 0 && (
            <section className="lk-tag-chapters" aria-label={TAG_TEXT.chapters(s.chapters.length)}>
              <div className="lk-label">{TAG_TEXT.chapters(s.chapters.length)}</div>
              <ol className="lk-tag-chapter-list">
                {s.chapters.map((c, i) => (
                  <li key={i}>
                    <span className="lk-tag-chapter-time">{chapterTime(c.start_time)}</span>
                    <span className="lk-tag-chapter-title" dir="auto">
                      {c.title}
                    </span>
                  </li>
                ))}
              </ol>
              <label className="lk-tag-split">
                <Switch size="small" checked={split.on} onChange={(on) => setSplit({ session: s.session, on })} aria-label={TAG_TEXT.splitChapters} />
                <span>{TAG_TEXT.splitChapters}</span>
              </label>
              {split.on && <p className="lk-tag-hint">{TAG_TEXT.splitHint}</p>}
            </section>
          )}
        </Form>
      )}
    </Modal>
  );
}
