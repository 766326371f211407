import { afterEach, describe, expect, it, vi } from 'vitest';

afterEach(() => {
  delete (window as unknown as { webkit?: unknown }).webkit;
});

describe('bridge in the application window', () => {
  it('posts {cmd, args} to the message handler, unwraps ok/error, and receives events through __larkspurEvent', async () => {
    const posted: unknown[] = [];
    (window as unknown as { webkit: unknown }).webkit = {
      messageHandlers: {
        larkspur: {
          postMessage: async (msg: { cmd: string; args: object }) => {
            posted.push(msg);
            if (msg.cmd === 'cancel_download') return { error: 'No active download with id x' };
            if (msg.cmd === 'shell.app_version') return { ok: '1.2.3' };
            return { ok: null };
          },
        },
      },
    };
    vi.resetModules();
    const bridge = await import('../src/shell/bridge');
    expect(bridge.transportKind()).toBe('webkit');
    await expect(bridge.invoke('shell.app_version')).resolves.toBe('1.2.3');
    await expect(bridge.invoke('cancel_download', { downloadId: 'x' })).rejects.toBe('No active download with id x');
    expect(posted).toEqual([
      { cmd: 'shell.app_version', args: {} },
      { cmd: 'cancel_download', args: { downloadId: 'x' } },
    ]);

    const seen: unknown[] = [];
    const un = await bridge.listen('download_cancelled', (p) => seen.push(p));
    (window as unknown as { __larkspurEvent: (n: string, p: unknown) => void }).__larkspurEvent('download_cancelled', { id: 'x' });
    un();
    (window as unknown as { __larkspurEvent: (n: string, p: unknown) => void }).__larkspurEvent('download_cancelled', { id: 'y' });
    expect(seen).toEqual([{ id: 'x' }]);
  });

  it('without a window handler or token there is no back end, and calls fail with a text', async () => {
    vi.resetModules();
    const bridge = await import('../src/shell/bridge');
    expect(bridge.transportKind()).toBe('none');
    await expect(bridge.invoke('load_settings')).rejects.toMatch(/No back end/);
    expect(bridge.COMMAND_NAMES).toHaveLength(30);
  });
});
