// Starts the dev host on a free loopback port with a given HOME and endpoint overrides.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';

import { homeEnv } from './home.mjs';

export const ROOT = path.resolve(path.dirname(new URL(import.meta.url).pathname), '../../..');
export const DEVHOST = process.env.LARKSPUR_DEVHOST ?? path.join(ROOT, 'build/release/larkspur-devhost');

let systemTools = null;
/**
 * A folder with this machine's yt-dlp and ffmpeg (links) and nothing else: the dev host's system
 * tool folders, so that a deno installed on the machine is never found (Debian's yt-dlp does not
 * know the JS-runtime option) and a test's managed tools are the only ones that answer.
 */
export function systemToolsDir() {
  if (systemTools) return systemTools;
  systemTools = fs.mkdtempSync(path.join(os.tmpdir(), 'lk-e2e-system-tools-'));
  for (const name of ['yt-dlp', 'ffmpeg']) {
    for (const dir of (process.env.PATH ?? '/usr/bin').split(':')) {
      const candidate = path.join(dir || '.', name);
      if (fs.existsSync(candidate)) {
        fs.symlinkSync(candidate, path.join(systemTools, name));
        break;
      }
    }
  }
  process.on('exit', () => fs.rmSync(systemTools, { recursive: true, force: true }));
  return systemTools;
}

export async function startDevHost({ home, fixtureBase, extraArgs = [], log, assets = path.join(ROOT, 'ui/dist') }) {
  const args = [
    '--system-tool-dirs', systemToolsDir(),
    '--port', '0',
    '--assets', assets,
    '--youtube', fixtureBase,
    '--github-api', `${fixtureBase}/github`,
    '--github-web', `${fixtureBase}/github-web`,
    '--ffmpeg-site', `${fixtureBase}/ffmpeg-site`,
    ...extraArgs,
  ];
  const proc = spawn(DEVHOST, args, { env: homeEnv(home), stdio: ['ignore', 'pipe', 'pipe'] });
  const stderr = [];
  proc.stderr.on('data', (d) => {
    stderr.push(d.toString());
    log?.(d.toString());
  });
  const url = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('dev host did not start: ' + stderr.join(''))), 15000);
    proc.on('exit', (code) => reject(new Error(`dev host exited with ${code}: ${stderr.join('')}`)));
    const rl = readline.createInterface({ input: proc.stdout });
    rl.on('line', (line) => {
      const m = line.match(/^larkspur-devhost listening on (http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9a-f]+)$/);
      if (m) {
        clearTimeout(timer);
        resolve(m[1]);
      }
    });
  });
  return {
    url,
    stderr,
    pid: proc.pid,
    async stop() {
      if (proc.exitCode !== null) return;
      proc.kill('SIGTERM');
      await new Promise((r) => {
        const t = setTimeout(() => {
          proc.kill('SIGKILL');
          r();
        }, 5000);
        proc.on('exit', () => {
          clearTimeout(t);
          r();
        });
      });
    },
  };
}
