// Starts a build's kestrune under xvfb-run and dbus-run-session with a script of the page's
// own (KESTRUNE_TEST_PAGE_SCRIPT: a debug build, or a release build configured with
// -DKESTRUNE_DESKTOP_TEST_HOOKS=ON), and collects the lines that script reports through
// window.webkit.messageHandlers.kestruneTest until it reports 'done'. The program starts its
// own delegate on `env`'s data folder and node. Used by open_long_post.mjs and
// editor-paste.mjs.
//
// A page that reports 'processor time from NAME' and later 'processor time to NAME' gets a
// line 'processor time of NAME: page thread …, window thread …' among the reports: the time
// the web process's main thread (scripts, style, layout, painting) and the program's own main
// thread (putting what the page painted on the screen) spent on a processor in between, a
// steadier figure than frame gaps on a loaded machine. The harness reads it when the line
// arrives, so a page waits a moment after the first line before the step it times.
import { spawn } from 'node:child_process';
import { readFileSync, readdirSync } from 'node:fs';
import path from 'node:path';

// Processor time so far, in ms, of the main threads of the kestrune program and of its web
// process among the descendants of `root`, or null while they are not running.
function mainThreadTimes(root) {
  const parents = new Map();
  const names = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const close = stat.lastIndexOf(')');
      names.set(entry, stat.slice(stat.indexOf('(') + 1, close));
      parents.set(entry, stat.slice(close + 2).split(' ')[1]);
    } catch {
      // ended meanwhile
    }
  }
  const descends = (pid) => {
    for (let at = pid; at && at !== '0'; at = parents.get(at)) if (at === String(root)) return true;
    return false;
  };
  const onProcessor = (pid) => Number(readFileSync(`/proc/${pid}/task/${pid}/schedstat`, 'utf8').split(' ')[0]) / 1e6;
  const find = (name) => [...names].find(([pid, comm]) => comm === name && descends(pid))?.[0];
  const program = find('kestrune');
  const page = find('WebKitWebProces');
  try {
    return program && page ? { program: onProcessor(program), page: onProcessor(page) } : null;
  } catch {
    return null;
  }
}

// Resolves with the reported lines; a window that reports nothing within `limitMs` (its
// page thread blocked, say) is ended and a line saying so is added. `onStart` (if given) is
// called with the started process's id.
export async function reportsOfWindow({ buildDir, home, env, label, limitMs, onStart }) {
  const output = await new Promise((resolve) => {
    const child = spawn('xvfb-run', ['-a', '-s', '-screen 0 1400x1000x24', 'dbus-run-session', '--', path.join(buildDir, 'bin/kestrune')], {
      env: { ...process.env, HOME: home, NO_AT_BRIDGE: '1', ...env },
      stdio: ['ignore', 'pipe', 'pipe'],
      detached: true,
    });
    onStart?.(child.pid);
    let text = '';
    let unread = '';
    const started = new Map();
    const timed = [];
    const stop = () => {
      try {
        process.kill(-child.pid, 'SIGTERM');
      } catch {
        // already gone
      }
    };
    const timer = setTimeout(() => {
      text += `[page test] ${label}: the window did not answer within ${Math.round(limitMs / 1000)} s\n`;
      stop();
    }, limitMs);
    child.stdout.on('data', (data) => {
      text += data;
      unread += data;
      const lines = unread.split('\n');
      unread = lines.pop();
      for (const line of lines) {
        const mark = line.match(/^\[page test\] processor time (from|to) (.+)$/);
        if (!mark) continue;
        const now = mainThreadTimes(child.pid);
        if (mark[1] === 'from') started.set(mark[2], now);
        const from = started.get(mark[2]);
        if (mark[1] === 'to' && from && now)
          timed.push(`processor time of ${mark[2]}: page thread ${(now.page - from.page).toFixed(0)} ms, window thread ${(now.program - from.program).toFixed(0)} ms`);
      }
      if (text.includes('[page test] done')) {
        clearTimeout(timer);
        stop();
      }
    });
    child.stderr.on('data', (data) => (text += data));
    child.on('exit', () => {
      clearTimeout(timer);
      resolve({ text, timed });
    });
  });
  const reports = [...output.text.matchAll(/^\[page test\] (.+)$/gm)]
    .map((m) => m[1])
    .filter((t) => t !== 'done' && !t.startsWith('processor time '));
  reports.push(...output.timed);
  if (reports.length === 0) throw new Error(`the desktop run reported nothing:\n${output.text.slice(-2000)}`);
  return reports;
}
