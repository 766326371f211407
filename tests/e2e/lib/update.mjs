// A signed loopback release for the dev host's updater: a fresh minisign key pair and a
// signature of some bytes, for manifests served by the fixture server.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

export function signedRelease() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'lk-e2e-sign-'));
  const pub = path.join(dir, 'pub.key');
  const sec = path.join(dir, 'sec.key');
  execFileSync('minisign', ['-G', '-p', pub, '-s', sec, '-W'], { stdio: 'ignore' });
  const signed = path.join(dir, 'signed.bin');
  fs.writeFileSync(signed, 'the release that was signed\n');
  execFileSync('minisign', ['-S', '-s', sec, '-m', signed], { stdio: 'ignore' });
  const result = {
    pubkey: fs.readFileSync(pub).toString('base64'),
    signature: fs.readFileSync(`${signed}.minisig`, 'utf8'),
  };
  fs.rmSync(dir, { recursive: true, force: true });
  return result;
}

export function platformKey() {
  return { x64: 'linux-x86_64', arm64: 'linux-aarch64' }[os.arch()] ?? 'linux-unknown';
}
