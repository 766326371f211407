// Main-thread work of a page from a Chromium performance trace, in the categories of the
// browser's own performance panel. Counted in the thread's processor time, not wall time, so the
// figure hardly depends on what else the machine's cores are doing, unlike frames per second.
//
//   const trace = await recordTrace(browser, page, async () => { ...the measured load... });
//   const work = mainThreadWork(trace);   // { seconds, busyMsPerSecond, byCategoryMsPerSecond, topEvents }

/** Trace categories: the performance panel's timeline; JavaScript sampling stays off (it costs). */
export const TRACE_CATEGORIES = [
  'toplevel',
  'devtools.timeline',
  'disabled-by-default-devtools.timeline',
  'disabled-by-default-devtools.timeline.frame',
  'blink.user_timing',
  'v8.execute',
]

/** Starts a trace of the page; `stop()` answers the parsed trace events. `jsSamples` adds the JavaScript profiler's samples. */
export async function startTrace(browser, page, { jsSamples = false } = {}) {
  const categories = jsSamples ? [...TRACE_CATEGORIES, 'disabled-by-default-v8.cpu_profiler'] : TRACE_CATEGORIES;
  await browser.startTracing(page, { categories, screenshots: false });
  return {
    stop: async () => {
      const parsed = JSON.parse((await browser.stopTracing()).toString('utf8'));
      return Array.isArray(parsed) ? parsed : parsed.traceEvents;
    },
  };
}

/** Runs `load` while Chromium records a trace of the page; returns the parsed trace events. */
export async function recordTrace(browser, page, load, options = {}) {
  const trace = await startTrace(browser, page, options);
  try {
    await load();
  } catch (err) {
    // stopped even when the load failed, or the next trace is refused
    await trace.stop();
    throw err;
  }
  return trace.stop();
}

// the performance panel's grouping of the timeline's events (anything else counts as "other")
const CATEGORY_OF = new Map(
  Object.entries({
    scripting: [
      'EvaluateScript', 'FunctionCall', 'TimerFire', 'EventDispatch', 'FireAnimationFrame', 'FireIdleCallback',
      'RunMicrotasks', 'V8.Execute', 'v8.callFunction', 'v8.run', 'v8.compile', 'v8.compileModule', 'v8.evaluateModule',
      'MinorGC', 'MajorGC', 'BlinkGC.AtomicPhase', 'GCEvent', 'XHRReadyStateChange', 'XHRLoad', 'ParseHTML',
    ],
    rendering: [
      'UpdateLayoutTree', 'RecalculateStyles', 'Layout', 'HitTest', 'PrePaint', 'UpdateLayer', 'UpdateLayerTree',
      'ScheduleStyleRecalculation', 'InvalidateLayout', 'IntersectionObserverController::computeIntersections',
    ],
    painting: ['Paint', 'PaintImage', 'Layerize', 'Commit', 'CompositeLayers', 'Decode Image', 'RasterTask'],
  }).flatMap(([cat, names]) => names.map((n) => [n, cat])),
);

const TOP_LEVEL = new Set(['RunTask', 'ThreadControllerImpl::RunTask', 'ThreadControllerImpl::DoWork', 'TaskQueueManager::ProcessTaskFromWorkQueue']);

/** The page's main thread: the renderer main thread with the most top-level work. */
function pageMainThread(events) {
  const mains = events.filter((e) => e.ph === 'M' && e.name === 'thread_name' && e.args?.name === 'CrRendererMain');
  let best = null;
  let bestWork = -1;
  for (const m of mains) {
    let work = 0;
    for (const e of events) if (e.pid === m.pid && e.tid === m.tid && e.ph === 'X' && TOP_LEVEL.has(e.name)) work += e.dur ?? 0;
    if (work > bestWork) {
      bestWork = work;
      best = m;
    }
  }
  return best && { pid: best.pid, tid: best.tid };
}

/** An event's processor time on its thread (its wall time when the trace has no thread clock). */
const cpu = (e) => (typeof e.tdur === 'number' ? e.tdur : e.dur);

/**
 * Main-thread work between the first and the last event of the trace on that thread, in
 * milliseconds of processor time per second of the trace: busy (top-level tasks), self time per
 * category, and the most costly events. `longestTaskMs` and `tasksOver30ms` are in wall time,
 * `longestTaskCpuMs` and `tasksOver30msCpu` in processor time.
 */
export function mainThreadWork(events) {
  const main = pageMainThread(events);
  if (!main) throw new Error('no renderer main thread in the trace');
  const mine = events
    .filter((e) => e.pid === main.pid && e.tid === main.tid && e.ph === 'X' && typeof e.dur === 'number')
    .sort((a, b) => a.ts - b.ts || b.dur - a.dur);
  const t0 = Math.min(...mine.map((e) => e.ts));
  const t1 = Math.max(...mine.map((e) => e.ts + e.dur));
  const seconds = (t1 - t0) / 1e6;

  // busy: the thread's processor time in top-level tasks (tasks do not nest, except a nested run loop's)
  let busy = 0;
  let reach = -Infinity;
  let longest = 0;
  let longestCpu = 0;
  let over30 = 0;
  let over30Cpu = 0;
  for (const e of mine) {
    if (!TOP_LEVEL.has(e.name) || e.ts < reach) continue;
    busy += cpu(e);
    longest = Math.max(longest, e.dur);
    longestCpu = Math.max(longestCpu, cpu(e));
    if (e.dur > 30000) over30++;
    if (cpu(e) > 30000) over30Cpu++;
    reach = e.ts + e.dur;
  }

  // self time of every event (its duration less its children's), summed per category and name
  const selfByName = new Map();
  const stack = [];
  const close = (upTo) => {
    while (stack.length && stack[stack.length - 1].end <= upTo) {
      const done = stack.pop();
      selfByName.set(done.e.name, (selfByName.get(done.e.name) ?? 0) + done.self);
    }
  };
  for (const e of mine) {
    close(e.ts);
    const end = e.ts + e.dur;
    if (stack.length) stack[stack.length - 1].self -= cpu(e);
    stack.push({ e, end, self: cpu(e) });
  }
  close(Infinity);

  const byCategory = { scripting: 0, rendering: 0, painting: 0, other: 0 };
  for (const [name, us] of selfByName) {
    if (TOP_LEVEL.has(name)) byCategory.other += Math.max(0, us);
    else byCategory[CATEGORY_OF.get(name) ?? 'other'] += Math.max(0, us);
  }
  const perSecond = (us) => us / 1000 / seconds;
  const topEvents = [...selfByName.entries()]
    .sort((a, b) => b[1] - a[1])
    .slice(0, 12)
    .map(([name, us]) => ({ name, msPerSecond: Number(perSecond(us).toFixed(1)) }));
  return {
    seconds,
    busyMsPerSecond: perSecond(busy),
    longestTaskMs: longest / 1000,
    tasksOver30ms: over30,
    // the same in the thread's processor time: what the page's own work takes, apart from the
    // time a busy machine keeps the thread waiting in the middle of a task
    longestTaskCpuMs: longestCpu / 1000,
    tasksOver30msCpu: over30Cpu,
    byCategoryMsPerSecond: Object.fromEntries(Object.entries(byCategory).map(([k, v]) => [k, Number(perSecond(v).toFixed(1))])),
    topEvents,
  };
}
