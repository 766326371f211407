// Starts the dev host on a free loopback port with a given HOME and endpoint overrides.
import { spawn } from 'node:child_process';
import path from 'node:path';
import readline from 'node:readline';

export const ROOT = path.resolve(path.dirname(new URL(import.meta.url).pathname), '../../..');
export const DEVHOST = process.env.LARKSPUR_DEVHOST ?? path.join(ROOT, 'build/release/larkspur-devhost');

export async function startDevHost({ home, fixtureBase, extraArgs = [], log }) {
  const args = [
    '--port', '0',
    '--assets', path.join(ROOT, 'ui/dist'),
    '--youtube', fixtureBase,
    '--github-api', `${fixtureBase}/github`,
    '--github-web', `${fixtureBase}/github-web`,
    '--ffmpeg-site', `${fixtureBase}/ffmpeg-site`,
    ...extraArgs,
  ];
  const proc = spawn(DEVHOST, args, { env: { ...process.env, HOME: home }, stdio: ['ignore', 'pipe', 'pipe'] });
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
