// The processor time that `work` costs this test process, in milliseconds: its own thread's and
// the garbage collector's helpers'. Growth tests compare such costs, which a busy machine
// barely changes, rather than wall-clock times, which it stretches unevenly (a collector
// thread that waits for a processor makes a large input look slower than it is).
export function processorMilliseconds(work) {
  const before = process.cpuUsage();
  work();
  const spent = process.cpuUsage(before);
  return (spent.user + spent.system) / 1000;
}
