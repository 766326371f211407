// Which desktop the page runs on, for the words that name its parts (Finder on macOS, the file
// manager elsewhere; the browsers whose cookies exist there).

export function onMac(): boolean {
  if (typeof navigator === 'undefined') return false;
  const platform = (navigator as { userAgentData?: { platform?: string } }).userAgentData?.platform ?? navigator.platform ?? '';
  return /mac/i.test(platform);
}

/** The `mac` argument of messages that name the file manager: "yes" on macOS. */
export const macArg = (): 'yes' | 'no' => (onMac() ? 'yes' : 'no');
