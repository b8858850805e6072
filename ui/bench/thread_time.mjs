// The processor time of a page's thread, watched from outside: the desktop window's page runs
// on the main thread of its web process, whose run time /proc keeps in nanoseconds
// (/proc/PID/task/PID/schedstat). Sampled every millisecond or so, it tells how much of a
// span without a frame the page's thread spent working and how much it spent waiting for a
// processor. Used by open_long_post.mjs for the desktop window, where there is no trace.
import { readFileSync, readdirSync } from 'node:fs';

const now = () => performance.timeOrigin + performance.now();

function statOf(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    const close = stat.lastIndexOf(')');
    return { name: stat.slice(stat.indexOf('(') + 1, close), parent: Number(stat.slice(close + 2).split(' ')[1]) };
  } catch {
    return null;
  }
}

// The processes below `root` whose name is `name` (as /proc gives it: 15 characters at most).
function descendantsNamed(root, name) {
  const parents = new Map();
  const names = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    const stat = statOf(entry);
    if (!stat) continue;
    parents.set(Number(entry), stat.parent);
    names.set(Number(entry), stat.name);
  }
  const below = (pid) => {
    for (let at = parents.get(pid); at !== undefined && at > 1; at = parents.get(at)) if (at === root) return true;
    return false;
  };
  return [...names].filter(([pid, found]) => found === name && below(pid)).map(([pid]) => pid);
}

function runNs(pid) {
  try {
    return Number(readFileSync(`/proc/${pid}/task/${pid}/schedstat`, 'utf8').split(' ')[0]);
  } catch {
    return null;
  }
}

// Watches the main thread of the first process named `name` below `root` (found when it
// starts) until stop(); `threadMsBetween(from, to)` is then its processor time between two
// moments (milliseconds since the epoch), from the samples on either side.
export function watchThread(root, name) {
  const samples = [];
  let pid = null;
  let looked = 0;
  const timer = setInterval(() => {
    if (pid === null) {
      // Every tenth of a second until the process has started.
      if (now() - looked > 100) {
        pid = descendantsNamed(root, name)[0] ?? null;
        looked = now();
      }
      return;
    }
    const ns = runNs(pid);
    if (ns !== null) samples.push({ at: now(), ms: ns / 1e6 });
  }, 1);
  const at = (time) => {
    let index = samples.findIndex((sample) => sample.at >= time);
    if (index < 0) return samples.at(-1)?.ms ?? 0;
    if (index === 0) return samples[0].ms;
    const [a, b] = [samples[index - 1], samples[index]];
    return a.ms + ((b.ms - a.ms) * (time - a.at)) / Math.max(1e-6, b.at - a.at);
  };
  return {
    stop: () => clearInterval(timer),
    found: () => pid !== null && samples.length > 0,
    threadMsBetween: (from, to) => at(to) - at(from),
  };
}
