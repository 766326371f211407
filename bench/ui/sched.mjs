// Where a machine's cores went during a phase: every thread's time on a core and its time
// waiting for one (Linux's /proc/PID/task/TID/schedstat, in nanoseconds).
//   const before = schedSnapshot(); ...the phase...; const spent = schedSpent(before, schedSnapshot());
import fs from 'node:fs';

const read = (file) => {
  try {
    return fs.readFileSync(file, 'utf8');
  } catch {
    return null; // the thread ended meanwhile
  }
};

/** Each thread's running and waiting times so far, by "pid/tid". */
export function schedSnapshot() {
  const out = new Map();
  for (const pid of fs.readdirSync('/proc').filter((d) => /^\d+$/.test(d))) {
    let tids;
    try {
      tids = fs.readdirSync(`/proc/${pid}/task`);
    } catch {
      continue;
    }
    const program = read(`/proc/${pid}/comm`)?.trim();
    for (const tid of tids) {
      const stat = read(`/proc/${pid}/task/${tid}/schedstat`);
      const name = read(`/proc/${pid}/task/${tid}/comm`)?.trim();
      if (!stat || !program || !name) continue;
      const [run, wait] = stat.split(' ').map(Number);
      out.set(`${pid}/${tid}`, { program, thread: name, run, wait });
    }
  }
  return out;
}

/**
 * The threads that ran or waited more than `minMs` between two snapshots, most running first:
 * { program, thread, runMs, waitMs }.
 */
export function schedSpent(before, after, minMs = 3) {
  const rows = [];
  for (const [key, now] of after) {
    const was = before.get(key) ?? { run: 0, wait: 0 };
    const runMs = (now.run - was.run) / 1e6;
    const waitMs = (now.wait - was.wait) / 1e6;
    if (runMs > minMs || waitMs > minMs) rows.push({ program: now.program, thread: now.thread, runMs: Math.round(runMs), waitMs: Math.round(waitMs) });
  }
  return rows.sort((a, b) => b.runMs - a.runMs);
}
