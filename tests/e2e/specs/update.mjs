// The application update flow against the dev host's updater: a signed loopback manifest
// offers a release; "Install & restart" reaches the updater, which downloads the release and
// refuses it because its signature is for other bytes (so nothing on this machine is replaced).
import { assert, call, setTheme, Skip, waitMessage, waitReady, waitStill, watchBridge } from '../lib/page.mjs';
import { platformKey, signedRelease } from '../lib/update.mjs';

export default [
  {
    name: 'an update offered by a signed loopback manifest: the dialog, Install & restart reaches the updater',
    requires: ['ensure_ytdlp', 'ensure_deno', 'ensure_ffmpeg'],
    async prepare({ fixtures }) {
      const { pubkey, signature } = signedRelease();
      const manifest = {
        version: '99.0.0',
        notes: '  Loopback release notes\n',
        pub_date: '2026-01-01T00:00:00Z',
        platforms: { [platformKey()]: { url: `${fixtures.base}/update/release.bin`, signature } },
      };
      fixtures.routes.set('/update/latest.json', { type: 'application/json', body: JSON.stringify(manifest) });
      // Other bytes than the signed ones: the updater must refuse them before writing anything.
      fixtures.routes.set('/update/release.bin', { type: 'application/octet-stream', body: 'tampered bytes\n' });
      return ['--update-endpoint', `${fixtures.base}/update/latest.json`, '--update-pubkey', pubkey];
    },
    async run({ page, host, fixtures, shot }) {
      const bridge = watchBridge(page);
      await page.goto(host.url);
      const probe = await call(page, host.url, 'shell.update_check');
      if (typeof probe.error === 'string' && /not configured/i.test(probe.error)) throw new Skip('the dev host has no updater yet');
      assert(probe.ok?.version === '99.0.0', `offer from the manifest: ${JSON.stringify(probe)}`);
      await waitReady(page);
      // the automatic check at start-up offers it
      await page.waitForSelector('.ant-modal-confirm-title:has-text("Update available — 99.0.0")', { timeout: 15000 });
      await page.waitForSelector('.ant-modal-confirm-content:has-text("Loopback release notes")');
      await shot('update-offer-dark');
      await setTheme(page, 'light');
      await shot('update-offer-light');
      // a manual check while the offer is open shows no second dialog: once the page has the
      // updater's answer and the check has ended (its button no longer busy), the page is still
      const checked = bridge.answered('shell.update_check', 15000);
      await page.$eval('.lk-version-pill button[aria-label="Check for updates"]', (b) => b.click());
      const answer = await checked;
      assert(answer.ok?.version === '99.0.0', `the manual check found the offer again: ${JSON.stringify(answer)}`);
      await page.waitForSelector('.lk-version-pill button[aria-label="Check for updates"]:not(.ant-btn-loading)');
      await waitStill(page);
      assert((await page.$$('.ant-modal-confirm-title')).length === 1, 'one offer dialog');
      await page.click('.ant-modal-confirm button:has-text("Install & restart")');
      await waitMessage(page, 'Update failed. Please try again later.', 20000);
      assert(fixtures.requests.includes('/update/release.bin'), 'the updater downloaded the release');
      await page.waitForSelector('.ant-modal-confirm', { state: 'hidden', timeout: 5000 });
    },
  },
];
