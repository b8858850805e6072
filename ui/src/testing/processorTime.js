import { setFlagsFromString } from 'node:v8';
import { runInNewContext } from 'node:vm';

// A full collection before each timing, so that the collector's helpers do not bill one
// timing for the garbage that an earlier one left.
setFlagsFromString('--expose-gc');
const collectGarbage = runInNewContext('gc');

// The processor time that `work` costs this test process, in milliseconds: its own thread's and
// the garbage collector's helpers'. Growth tests compare such costs, which a busy machine
// barely changes, rather than wall-clock times, which it stretches unevenly (a collector
// thread that waits for a processor makes a large input look slower than it is).
export function processorMilliseconds(work) {
  collectGarbage();
  const before = process.cpuUsage();
  work();
  const spent = process.cpuUsage(before);
  return (spent.user + spent.system) / 1000;
}

// How many times more processor time `step(large)` costs than `step(small)`: the fastest of
// `runs` interleaved timings of each. The small input is first stepped through `warmups`
// times untimed, since its first runs still pay for compiling the code they reach and would
// make the small input look slow and the ratio look small or, under load, erratic.
export function processorGrowth(step, small, large, { runs = 3, warmups = 3 } = {}) {
  for (let warmup = 0; warmup < warmups; warmup++) step(small);
  const smallRuns = [];
  const largeRuns = [];
  for (let run = 0; run < runs; run++) {
    smallRuns.push(processorMilliseconds(() => step(small)));
    largeRuns.push(processorMilliseconds(() => step(large)));
  }
  return Math.min(...largeRuns) / Math.min(...smallRuns);
}
