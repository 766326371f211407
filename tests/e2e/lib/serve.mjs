// `larkspur serve` for the browser suite: a test CA and a server certificate for 127.0.0.1 made
// with openssl, the server started on a loopback port with a temporary HOME, and a stand-in for
// the outside world so that nothing the server does leaves the machine.
import { execFileSync, spawn } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';

import { ROOT } from './devhost.mjs';
import { homeEnv, userDirs } from './home.mjs';

export const LARKSPUR = process.env.LARKSPUR_BIN ?? path.join(ROOT, 'build/release/larkspur');

/**
 * A certificate authority of the test run and a certificate it signed for 127.0.0.1, ::1 and
 * localhost. `spki`: the server key's SPKI hash (base64 SHA-256), the form Chromium's
 * --ignore-certificate-errors-spki-list takes to trust this certificate and no other.
 */
export function makeTestCertificates(dir = fs.mkdtempSync(path.join(os.tmpdir(), 'lk-e2e-tls-'))) {
  const f = (name) => path.join(dir, name);
  const ssl = (...args) => execFileSync('openssl', args, { stdio: ['ignore', 'ignore', 'pipe'] });
  const ec = ['-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes'];
  ssl('req', '-x509', ...ec, '-keyout', f('ca.key'), '-out', f('ca.crt'), '-days', '2', '-subj', '/CN=Larkspur e2e CA');
  ssl('req', ...ec, '-keyout', f('server.key'), '-out', f('server.csr'), '-subj', '/CN=127.0.0.1');
  fs.writeFileSync(f('server.ext'), 'subjectAltName=IP:127.0.0.1,IP:::1,DNS:localhost\nextendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n');
  ssl('x509', '-req', '-in', f('server.csr'), '-CA', f('ca.crt'), '-CAkey', f('ca.key'), '-CAcreateserial', '-out', f('server.crt'), '-days', '2', '-extfile', f('server.ext'));
  fs.writeFileSync(f('chain.pem'), fs.readFileSync(f('server.crt'), 'utf8') + fs.readFileSync(f('ca.crt'), 'utf8'));
  const leaf = new crypto.X509Certificate(fs.readFileSync(f('server.crt')));
  const spki = crypto.createHash('sha256').update(leaf.publicKey.export({ type: 'spki', format: 'der' })).digest('base64');
  return { dir, cert: f('chain.pem'), key: f('server.key'), ca: f('ca.crt'), spki, remove: () => fs.rmSync(dir, { recursive: true, force: true }) };
}

/**
 * A proxy on loopback that lets nothing through: the server's processes get it as their proxy
 * for everything but loopback, so a request for the real YouTube or GitHub fails at once (and
 * is written down) instead of reaching the network.
 */
export async function startOutsideWorld() {
  const attempts = [];
  const server = net.createServer((socket) => {
    socket.once('data', (d) => {
      attempts.push(d.toString('latin1').split('\r\n')[0]);
      socket.end('HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n');
    });
    socket.on('error', () => undefined);
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const proxy = `http://127.0.0.1:${server.address().port}`;
  const env = { no_proxy: '127.0.0.1,localhost,::1', NO_PROXY: '127.0.0.1,localhost,::1' };
  for (const k of ['http_proxy', 'https_proxy', 'all_proxy', 'HTTP_PROXY', 'HTTPS_PROXY', 'ALL_PROXY']) env[k] = proxy;
  return { env, attempts, close: () => new Promise((r) => server.close(() => r())) };
}

/**
 * Starts `larkspur serve` over HTTPS on 127.0.0.1 (port 0: any free one) with HOME=home, the
 * downloads folder `downloads` (`newToken`: with a new access token). Resolves once it listens:
 * its origin, the first-visit address with the token, and the token as kept in the settings folder.
 */
export async function startServe({ home, downloads, tls, port = 0, env = {}, newToken = false, log }) {
  const args = ['serve', '--listen', `127.0.0.1:${port}`, '--tls-cert', tls.cert, '--tls-key', tls.key, '--downloads', downloads];
  if (newToken) args.push('--new-token');
  const proc = spawn(LARKSPUR, args, { env: { ...homeEnv(home), ...env }, stdio: ['ignore', 'pipe', 'pipe'] });
  const stderr = [];
  const stdout = [];
  proc.stderr.on('data', (d) => {
    stderr.push(d.toString());
    log?.(d.toString());
  });
  const exited = new Promise((r) => proc.on('exit', (code, signal) => r({ code, signal })));
  const origin = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('larkspur serve did not start: ' + stderr.join(''))), 15000);
    exited.then(({ code }) => {
      clearTimeout(timer);
      reject(new Error(`larkspur serve exited with ${code}: ${stderr.join('')}`));
    });
    readline.createInterface({ input: proc.stdout }).on('line', (line) => {
      stdout.push(line);
      const m = line.match(/^larkspur serve: listening on (https:\/\/127\.0\.0\.1:\d+)\/$/);
      if (m) {
        clearTimeout(timer);
        resolve(m[1]);
      }
    });
  });
  const token = fs.readFileSync(path.join(userDirs(home).settings, 'serve-token'), 'utf8').trim();
  return {
    origin,
    port: Number(new URL(origin).port),
    token,
    url: `${origin}/?token=${token}`,
    stdout,
    stderr,
    proc,
    async stop() {
      if (proc.exitCode !== null || proc.signalCode !== null) return;
      proc.kill('SIGTERM');
      const t = setTimeout(() => proc.kill('SIGKILL'), 8000);
      await exited;
      clearTimeout(t);
    },
  };
}

/** Calls a command over a page's own socket (signed in by its cookie); resolves {ok} or {error}. */
export async function callFromPage(page, cmd, args = {}) {
  return page.evaluate(
    async ({ cmd, args }) => {
      const ws = new WebSocket(`${location.protocol === 'https:' ? 'wss:' : 'ws:'}//${location.host}/bridge`);
      await new Promise((r, j) => {
        ws.onopen = r;
        ws.onerror = () => j(new Error('socket refused'));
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
    { cmd, args },
  );
}
