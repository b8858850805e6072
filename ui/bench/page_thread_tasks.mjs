// The page thread's own work in Chromium, task by task, from a trace of the renderer: each
// task's processor time on its thread (what the page itself spent, whatever else the machine
// ran meanwhile) beside its wall time, and what the longest one spent its time on. The page
// marks where the span of interest starts and ends with performance.mark(); only the tasks of
// the thread that made the marks, and between them, count. Used by open_long_post.mjs.

// KESTRUNE_BENCH_TRACE_CATEGORIES traces more, to see inside a task.
const CATEGORIES =
  process.env.KESTRUNE_BENCH_TRACE_CATEGORIES ?? ['toplevel', 'devtools.timeline', 'disabled-by-default-devtools.timeline', 'blink.user_timing'].join(',');

// Starts a trace of `tab`'s page; the function it returns ends it and resolves with its events.
export async function startTrace(tab) {
  const cdp = await tab.context().newCDPSession(tab);
  const events = [];
  cdp.on('Tracing.dataCollected', ({ value }) => {
    for (const event of value) events.push(event);
  });
  await cdp.send('Tracing.start', { categories: CATEGORIES, transferMode: 'ReportEvents' });
  return async () => {
    const complete = new Promise((resolve) => cdp.once('Tracing.tracingComplete', resolve));
    await cdp.send('Tracing.end');
    await complete;
    await cdp.detach();
    return events;
  };
}

// What the time of a task went to: its outermost events of each kind.
const KINDS = [
  ['script', ['FunctionCall', 'FireAnimationFrame', 'TimerFire', 'EventDispatch', 'HandlePostMessage', 'RunMicrotasks', 'V8.Execute', 'v8.callFunction']],
  ['style', ['UpdateLayoutTree', 'RecalculateStyles', 'ParseAuthorStyleSheet']],
  ['layout', ['Layout']],
  ['paint', ['PrePaint', 'Paint', 'Layerize', 'UpdateLayer', 'CompositeLayers', 'PaintImage', 'Commit']],
  ['collection', ['MinorGC', 'MajorGC', 'V8.GCScavenger', 'V8.GCFinalizeMC', 'V8.GCIncrementalMarking']],
];

// A task of the thread, traced under either name (one inside the other).
const TASKS = ['ThreadControllerImpl::RunTask', 'RunTask'];
const inside = (outer) => (event) => event.ts >= outer.ts && event.ts + (event.dur ?? 0) <= outer.ts + outer.dur;
const threadMs = (event) => (event.tdur ?? event.dur ?? 0) / 1000;
const wallMs = (event) => (event.dur ?? 0) / 1000;

function partsOf(task, thread) {
  const within = thread.filter(inside(task));
  const parts = {};
  for (const [kind, names] of KINDS) {
    const found = within.filter((event) => names.includes(event.name));
    const outermost = found.filter((event) => !found.some((other) => other !== event && other.dur >= event.dur && inside(other)(event)));
    parts[kind] = outermost.reduce((sum, event) => sum + threadMs(event), 0);
  }
  // Its events just below it, by name, the heaviest first.
  const below = within.filter((event) => !TASKS.includes(event.name));
  const children = below.filter((event) => !below.some((other) => other !== event && other.dur >= event.dur && inside(other)(event)));
  const byName = new Map();
  for (const event of children) byName.set(event.name, (byName.get(event.name) ?? 0) + threadMs(event));
  parts.heaviest = [...byName].sort((a, b) => b[1] - a[1]).slice(0, 4).map(([name, ms]) => `${name} ${Math.round(ms)}`).join(', ');
  // The script it ran longest, by where it starts.
  const calls = within.filter((event) => event.name === 'FunctionCall' && event.args?.data);
  const call = calls.sort((a, b) => threadMs(b) - threadMs(a))[0];
  const data = call?.args.data;
  parts.longestCall = data ? `${data.functionName || '(anonymous)'} ${String(data.url ?? '').split('/').at(-1)}:${data.lineNumber ?? '?'}` : '';
  return parts;
}

// The tasks of the page thread between the page's marks `from` and `to` (the trace's end
// without it), with their processor and wall times; the longest by processor time with what
// it spent its time on; and how many passed `overMs` of processor time.
export function pageThreadTasks(events, from, to, overMs = 50) {
  const start = events.find((event) => event.name === from && event.cat?.includes('blink.user_timing'));
  if (!start) return null;
  const end = events.find((event) => event.name === to && event.cat?.includes('blink.user_timing'));
  const thread = events.filter((event) => event.pid === start.pid && event.tid === start.tid && event.ph === 'X');
  const until = end ? end.ts : Infinity;
  const tasks = thread.filter((event) => TASKS.includes(event.name) && event.ts >= start.ts && event.ts <= until);
  // Tasks can be traced twice (under both names) with one inside the other: the outermost count.
  const outer = tasks
    .filter((task) => !tasks.some((other) => other !== task && other.dur >= task.dur && inside(other)(task)))
    .sort((a, b) => a.ts - b.ts);
  if (outer.length === 0) return { count: 0, longest: null, over: 0 };
  const longest = outer.reduce((a, b) => (threadMs(b) > threadMs(a) ? b : a));
  // Between two frames of the page (its animation frame callbacks): the most processor time
  // the thread spent, and the longest wall time with the processor time in it.
  const frames = thread.filter((event) => event.name === 'FireAnimationFrame' && event.ts >= start.ts && event.ts <= until).sort((a, b) => a.ts - b.ts);
  let busiest = { thread: 0, wall: 0 };
  let longestGap = { thread: 0, wall: 0 };
  for (let index = 1, first = 0; index < frames.length; index++) {
    const [from, to] = [frames[index - 1].ts, frames[index].ts];
    while (first < outer.length && outer[first].ts + outer[first].dur < from) first++;
    let busy = 0;
    for (let at = first; at < outer.length && outer[at].ts < to; at++) busy += threadMs(outer[at]);
    const gap = { thread: busy, wall: (to - from) / 1000 };
    if (gap.thread > busiest.thread) busiest = gap;
    if (gap.wall > longestGap.wall) longestGap = gap;
  }
  return {
    busiest,
    longestGap,
    count: outer.length,
    over: outer.filter((task) => threadMs(task) > overMs).length,
    total: outer.reduce((sum, task) => sum + threadMs(task), 0),
    longest: { thread: threadMs(longest), wall: wallMs(longest), at: (longest.ts - start.ts) / 1000, ...partsOf(longest, thread) },
  };
}

// One line of what pageThreadTasks found.
export function describeTasks(found) {
  if (!found) return 'no trace of the page thread';
  if (!found.longest) return 'no task traced';
  const { longest } = found;
  const round = (value) => Math.round(value);
  const parts = KINDS.map(([kind]) => `${kind} ${round(longest[kind])}`).join(', ');
  return (
    `longest task ${round(longest.thread)} ms thread time (${round(longest.wall)} ms wall, at ${round(longest.at)} ms; ${parts}` +
    `${longest.longestCall ? `; longest script ${longest.longestCall}` : ''}; in it ${longest.heaviest}), ${found.over} of ${found.count} tasks over 50 ms, ` +
    `${round(found.total)} ms in all; between two frames at most ${round(found.busiest.thread)} ms thread time ` +
    `(in ${round(found.busiest.wall)} ms), in the longest gap ${round(found.longestGap.thread)} of ${round(found.longestGap.wall)} ms`
  );
}
