// `larkspur serve` as an app on a phone: installable over TLS (a persistent profile: Chromium
// answers "in-incognito" for any other), its service worker registered and keeping only the
// page's own files, its manifest's share target, and a link shared to /share queued with the
// server's settings.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';
import { assert, until, waitReady, watchLink } from '../lib/page.mjs';
import { callFromPage } from '../lib/serve.mjs';

const PHONE = { viewport: { width: 390, height: 844 }, isMobile: true, hasTouch: true, deviceScaleFactor: 2 };

/** A browser profile kept on disk, trusting the run's server certificate. */
async function persistentBrowser(tls) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'lk-e2e-profile-'));
  const context = await chromium.launchPersistentContext(dir, {
    executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync', `--ignore-certificate-errors-spki-list=${tls.spki}`],
    viewport: { width: 1100, height: 760 },
    colorScheme: 'dark',
    locale: 'en-US',
  });
  return {
    context,
    async close() {
      await context.close().catch(() => undefined);
      fs.rmSync(dir, { recursive: true, force: true });
    },
  };
}

export default [
  {
    name: 'server on a phone: installable over TLS, its service worker registered and keeping only the page’s own files, the manifest declares the share target',
    serve: true,
    async run({ host, tls }) {
      const profile = await persistentBrowser(tls);
      try {
        const page = profile.context.pages()[0] ?? (await profile.context.newPage());
        const response = await page.goto(host.url);
        assert(response.ok(), `the page loads (${response.status()})`);
        await waitReady(page);
        const cdp = await profile.context.newCDPSession(page);

        // The manifest as the browser read it (fetched with the cookie), share target and all.
        const manifest = await cdp.send('Page.getAppManifest');
        assert(manifest.url === `${host.origin}/manifest.webmanifest`, `the manifest's address: ${manifest.url}`);
        assert(manifest.errors.length === 0, `the manifest has no errors: ${JSON.stringify(manifest.errors)}`);
        const data = JSON.parse(manifest.data);
        assert(
          JSON.stringify(data.share_target) === JSON.stringify({ action: '/share', method: 'GET', enctype: 'application/x-www-form-urlencoded', params: { url: 'url', text: 'text', title: 'title' } }),
          `the share target: ${JSON.stringify(data.share_target)}`,
        );
        assert(data.display === 'standalone' && data.start_url === '/' && data.scope === '/', `standalone from "/": ${manifest.data}`);

        // The service worker, checked apart: installability would not notice a failed registration.
        const worker = await page.evaluate(async () => {
          const ready = await Promise.race([navigator.serviceWorker.ready, new Promise((r) => setTimeout(() => r(null), 15000))]);
          return ready ? { scope: ready.scope, script: ready.active?.scriptURL ?? null } : null;
        });
        assert(worker && worker.scope === `${host.origin}/` && worker.script === `${host.origin}/sw.js`, `the service worker: ${JSON.stringify(worker)}`);

        let errors = null;
        await until(async () => {
          errors = (await cdp.send('Page.getInstallabilityErrors')).installabilityErrors;
          return errors.length === 0;
        }, `no installability errors (last: ${JSON.stringify(errors)})`, 20000).catch(() => {
          throw new Error(`installability errors: ${JSON.stringify(errors)}`);
        });

        // Drawn again under the worker: it keeps the page and its built files, nothing else.
        await page.reload();
        await waitReady(page);
        const controlled = await page.evaluate(() => !!navigator.serviceWorker.controller);
        assert(controlled, 'the reloaded page is under the service worker');
        await callFromPage(page, 'get_downloads');
        const kept = await page.evaluate(async () => (await (await caches.open('larkspur-page')).keys()).map((r) => new URL(r.url).pathname));
        assert(kept.includes('/') && kept.some((p) => p.startsWith('/assets/')), `the page and its scripts are kept: ${kept}`);
        const strays = kept.filter((p) => !/^\/(?:$|assets\/|fonts\/|icons\/|splash\.css$|manifest\.webmanifest$)/.test(p));
        assert(strays.length === 0, `nothing but the page's own files is kept: ${strays}`);
      } finally {
        await profile.close();
      }
    },
  },
  {
    name: 'server on a phone: a link shared to /share among words is queued with the server’s settings; without the cookie the token link is asked for',
    serve: true,
    context: PHONE,
    home: { settings: { preferredFormat: 'mp3', defaultAudioFormat: 'opus' } },
    async run({ page, host, browser }) {
      // Signed out: the share asks for the token link, as a first visit does.
      const stranger = await browser.newContext();
      try {
        const other = await stranger.newPage();
        const refused = await other.goto(`${host.origin}/share?text=${encodeURIComponent(`hear ${watchLink('tone7')}`)}`);
        assert(refused.status() === 401, `a share without the cookie is refused (${refused.status()})`);
        assert(/Open the address that `larkspur serve` printed/.test(await refused.text()), 'the refusal asks for the token link');
      } finally {
        await stranger.close();
      }

      const first = await page.goto(host.url);
      assert(first.ok(), `signed in (${first.status()})`);
      await waitReady(page);
      const text = `Listen to this one! ${watchLink('tone42')} (shared from the app)`;
      const shared = await page.goto(`${host.origin}/share?title=${encodeURIComponent('A song')}&text=${encodeURIComponent(text)}`);
      assert(shared.ok(), `the share address is the page (${shared.status()})`);
      await until(() => page.url() === `${host.origin}/`, `the address became the page's own (${page.url()})`);
      await page.waitForSelector('.lk-queue-row', { timeout: 30000 });
      let record = null;
      await until(async () => {
        const listed = await callFromPage(page, 'get_downloads');
        record = (listed.ok ?? []).find((d) => d.url.includes('v=tone42'));
        return !!record;
      }, 'the shared link is queued');
      assert(record.format === 'opus', `queued with the settings' format: ${JSON.stringify(record)}`);
      // A reload does not queue it again.
      await page.reload();
      await waitReady(page);
      const again = await callFromPage(page, 'get_downloads');
      assert(again.ok.filter((d) => d.url.includes('v=tone42')).length === 1, `queued once: ${JSON.stringify(again.ok)}`);
    },
  },
];
