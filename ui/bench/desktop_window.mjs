// Starts a build's kestrune under xvfb-run and dbus-run-session with a script of the page's
// own (KESTRUNE_TEST_PAGE_SCRIPT: a debug build, or a release build configured with
// -DKESTRUNE_DESKTOP_TEST_HOOKS=ON), and collects the lines that script reports through
// window.webkit.messageHandlers.kestruneTest until it reports 'done'. The program starts its
// own delegate on `env`'s data folder and node. Used by open_long_post.mjs and
// editor-paste.mjs.
import { spawn } from 'node:child_process';
import path from 'node:path';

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
      if (text.includes('[page test] done')) {
        clearTimeout(timer);
        stop();
      }
    });
    child.stderr.on('data', (data) => (text += data));
    child.on('exit', () => {
      clearTimeout(timer);
      resolve(text);
    });
  });
  const reports = [...output.matchAll(/^\[page test\] (.+)$/gm)].map((m) => m[1]).filter((t) => t !== 'done');
  if (reports.length === 0) throw new Error(`the desktop run reported nothing:\n${output.slice(-2000)}`);
  return reports;
}
