// Small helpers for driving the page.

/** Which of the commands the running back end registers (asked with malformed arguments). */
export async function probeCommands(page, url) {
  const names = [
    'start_download', 'start_downloads', 'cancel_download', 'get_downloads', 'resume_download', 'remove_download', 'get_video_info', 'get_quick_video_info',
    'get_available_formats', 'search_youtube', 'get_playlist_info', 'load_settings', 'save_settings',
    'select_folder', 'open_folder', 'check_ytdlp', 'install_ytdlp', 'ensure_ytdlp',
    'check_for_ytdlp_update', 'apply_ytdlp_update', 'ensure_deno', 'ensure_ffmpeg', 'install_ffmpeg',
  ];
  const found = await page.evaluate(
    async ({ url, names }) => {
      const u = new URL(url);
      const ws = new WebSocket(`ws://${u.host}/bridge?token=${u.searchParams.get('token')}`);
      await new Promise((r, j) => {
        ws.onopen = r;
        ws.onerror = j;
      });
      const replies = new Map();
      const done = new Promise((r) => {
        ws.onmessage = (ev) => {
          const m = JSON.parse(ev.data);
          if (typeof m.id === 'number') replies.set(m.id, m);
          if (replies.size === names.length) r();
        };
      });
      names.forEach((cmd, id) => ws.send(JSON.stringify({ id, cmd, args: [] })));
      await Promise.race([done, new Promise((r) => setTimeout(r, 5000))]);
      ws.close();
      return names.filter((n, id) => {
        const m = replies.get(id);
        return m && !(typeof m.error === 'string' && / not found$/.test(m.error));
      });
    },
    { url, names },
  );
  return new Set(found);
}

/**
 * Watches the page's bridge socket: `answered(cmd)` resolves once the page has sent the command
 * `cmd` and the back end's reply to it has come back; a button that sends nothing never gets there.
 * `sentCount(cmd)` counts the page's calls of `cmd`. Call it before the page opens its socket.
 */
export function watchBridge(page) {
  const sent = new Map(); // call id -> command name
  const counts = new Map(); // command name -> calls sent, over every socket the page opens
  const waiting = [];
  const settle = (id, reply) => {
    const cmd = sent.get(id);
    for (const w of waiting.filter((x) => x.cmd === cmd)) {
      waiting.splice(waiting.indexOf(w), 1);
      w.resolve(reply);
    }
  };
  page.on('websocket', (ws) => {
    if (!ws.url().includes('/bridge')) return;
    ws.on('framesent', ({ payload }) => {
      try {
        const m = JSON.parse(String(payload));
        if (typeof m.id === 'number' && typeof m.cmd === 'string') {
          sent.set(m.id, m.cmd);
          counts.set(m.cmd, (counts.get(m.cmd) ?? 0) + 1);
        }
      } catch {}
    });
    ws.on('framereceived', ({ payload }) => {
      try {
        const m = JSON.parse(String(payload));
        if (typeof m.id === 'number' && sent.has(m.id)) settle(m.id, m);
      } catch {}
    });
  });
  return {
    /** How many times the page has sent the command `cmd` so far. */
    sentCount: (cmd) => counts.get(cmd) ?? 0,
    answered: (cmd, timeout = 10000) =>
      new Promise((resolve, reject) => {
        const timer = setTimeout(() => reject(new Error(`the page never had an answer to ${cmd}`)), timeout);
        waiting.push({ cmd, resolve: (m) => { clearTimeout(timer); resolve(m); } });
      }),
  };
}

/** Pastes text somewhere in the page outside any field, as a user would with Cmd+V. */
export async function paste(page, text, selector = 'body') {
  await page.evaluate(
    ({ text, selector }) => {
      const dt = new DataTransfer();
      dt.setData('text/plain', text);
      const target = document.querySelector(selector) ?? document.body;
      target.dispatchEvent(new ClipboardEvent('paste', { clipboardData: dt, bubbles: true, cancelable: true }));
    },
    { text, selector },
  );
}

export async function waitReady(page, timeout = 20000) {
  await page.waitForSelector('.lk-main-input input:not([disabled])', { timeout });
}

/**
 * Opens the page of a HOME whose deno does not run (`home: { tools: 'deno-broken' }`) and waits
 * until the set-up dialog says the set-up failed.
 */
export async function openWithSetupFailed(page, host) {
  await page.goto(host.url);
  await page.waitForSelector('.lk-setup-dialog >> text=Setup failed', { timeout: 20000 });
}

/**
 * Waits until a queue row's progress bar shows a value strictly between `above` and `below`:
 * the row whose download id is `id`, or the first row.
 */
export async function waitProgress(page, { id = null, above = 0, below = 100, timeout = 20000 } = {}) {
  await page.waitForFunction(
    ({ id, above, below }) => {
      const row = id === null ? '.lk-queue-row' : `.lk-queue-row[data-id="${id}"]`;
      const bar = document.querySelector(`${row} [role="progressbar"]`);
      const v = Number(bar?.getAttribute('aria-valuenow'));
      return bar !== null && v > above && v < below;
    },
    { id, above, below },
    { timeout },
  );
}

/**
 * Waits until the page is still: no toolkit motion under way (an element with an enter, appear
 * or leave class) and no CSS animation or transition running, other than those that never end
 * (spinners). A dialog or drawer is then fully open or gone, and a screenshot shows its end state.
 */
export async function waitStill(page, timeout = 10000) {
  await page.waitForFunction(
    () => {
      const moving = /-(appear|enter|leave)(-(prepare|start|active))?$/;
      for (const el of document.querySelectorAll('[class]')) {
        for (const c of el.classList) if (moving.test(c)) return false;
      }
      return document.getAnimations().every((a) => a.playState !== 'running' || a.effect?.getComputedTiming().iterations === Infinity);
    },
    null,
    { timeout, polling: 'raf' },
  );
}

/** Checks `cond` (a function that may be async) every 100 ms until it holds; fails with `what` after `timeout`. */
export async function until(cond, what, timeout = 20000) {
  const end = Date.now() + timeout;
  for (;;) {
    if (await cond()) return;
    if (Date.now() >= end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

export async function setTheme(page, theme) {
  const now = await page.evaluate(() => document.documentElement.getAttribute('data-theme'));
  // a DOM click, so that the switch works under an open dialog's mask too
  if (now !== theme) await page.$eval('.lk-theme-switch', (el) => el.click());
  await page.waitForFunction((t) => document.documentElement.getAttribute('data-theme') === t, theme);
  // the toolkit's transitions to the new colours end before a screenshot
  await waitStill(page);
}

/** The texts of the transient messages currently shown. */
export async function messages(page) {
  return page.$$eval('.ant-message-notice', (els) => els.map((e) => e.textContent ?? ''));
}

export async function waitMessage(page, text, timeout = 10000) {
  await page.waitForFunction((t) => [...document.querySelectorAll('.ant-message-notice')].some((e) => (e.textContent ?? '').includes(t)), text, { timeout });
}

/** Waits until the queue draws `n` rows (its rows come in a render of their own, after the store's change). */
export async function waitRowCount(page, n, what, timeout = 10000) {
  try {
    await page.waitForFunction((k) => document.querySelectorAll('.lk-queue-row').length === k, n, { timeout });
  } catch {
    throw new Error(`assertion failed: ${what} (${(await page.$$('.lk-queue-row')).length} rows drawn)`);
  }
}

export function assert(cond, what) {
  if (!cond) throw new Error('assertion failed: ' + what);
}

export function watchLink(id) {
  return `https://www.youtube.com/watch?v=${id}`;
}

/**
 * Thrown by a test that cannot run on this machine for a reason outside the program (no
 * display, say). A skip without an outside reason counts as a failure.
 */
export class Skip extends Error {
  constructor(message, { outside = null } = {}) {
    super(message);
    this.outside = outside;
  }
}

/** Waits for a transient message whose whole text is `text` (not one that merely contains it). */
export async function waitMessageExact(page, text, timeout = 10000) {
  await page.waitForFunction((t) => [...document.querySelectorAll('.ant-message-notice')].some((e) => (e.textContent ?? '').trim() === t), text, { timeout });
}

/** Waits until no transient message contains `text`. */
export async function waitMessageGone(page, text, timeout = 10000) {
  await page.waitForFunction((t) => ![...document.querySelectorAll('.ant-message-notice')].some((e) => (e.textContent ?? '').includes(t)), text, { timeout });
}

/**
 * The page's accessibility tree from Chromium: every control (button, text field, switch, check
 * box, list box) that is not hidden, with its role and computed name.
 */
export async function namedControls(page) {
  const cdp = await page.context().newCDPSession(page);
  const { nodes } = await cdp.send('Accessibility.getFullAXTree');
  await cdp.detach();
  const roles = new Set(['button', 'textbox', 'searchbox', 'combobox', 'switch', 'checkbox', 'radio', 'link', 'slider', 'spinbutton', 'dialog']);
  return nodes
    .filter((n) => !n.ignored && roles.has(n.role?.value))
    .map((n) => ({ role: n.role.value, name: String(n.name?.value ?? '').trim() }));
}

/** Calls a command or shell facility over the page's own bridge address; resolves {ok} or {error}. */
export async function call(page, url, cmd, args = {}) {
  return page.evaluate(
    async ({ url, cmd, args }) => {
      const u = new URL(url);
      const ws = new WebSocket(`ws://${u.host}/bridge?token=${u.searchParams.get('token')}`);
      await new Promise((r, j) => {
        ws.onopen = r;
        ws.onerror = j;
      });
      const reply = new Promise((r) => {
        ws.onmessage = (e) => {
          const m = JSON.parse(e.data);
          if (m.id === 1) r(m);
        };
      });
      ws.send(JSON.stringify({ id: 1, cmd, args }));
      const m = await reply;
      ws.close();
      return m;
    },
    { url, cmd, args },
  );
}
