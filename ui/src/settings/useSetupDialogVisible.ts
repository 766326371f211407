import { useEffect, useRef, useState } from 'react';
import type { BootstrapSnapshot } from '../shell/toolBootstrap';
import { SetupDialogVisibility } from './setupDialogVisibility';

/** Whether the tool set-up dialog shows now (see SetupDialogVisibility for the rule). */
export function useSetupDialogVisible(overall: BootstrapSnapshot['overall']): boolean {
  const [visible, setVisible] = useState(false);
  const ref = useRef<SetupDialogVisibility | null>(null);
  ref.current ??= new SetupDialogVisibility(setVisible);
  useEffect(() => ref.current!.update(overall), [overall]);
  useEffect(() => () => ref.current?.dispose(), []);
  return visible;
}
