// A private desktop for the window's end-to-end test: an X server (Xvfb) and a session bus
// of its own, a notification server that records what it is shown, an optional tray host,
// XDG folders with a download folder and a recording handler for https links, and a folder
// holding the real programs of this build beside each other, as the package installs them,
// with the delegate service started late on purpose.
import { execFile, spawn } from 'node:child_process';
import { linkSync, copyFileSync, mkdirSync, readFileSync, readlinkSync, readdirSync, writeFileSync, chmodSync } from 'node:fs';
import path from 'node:path';
import { promisify } from 'node:util';
import { binDir, freePort, removeDir, sleep, tempDir } from '../../../../tests/e2e/lib/harness.mjs';
import { WebDriverSession } from './webdriver.mjs';

export const artifactsDir = path.resolve(
  process.env.KESTRUNE_DESKTOP_E2E_ARTIFACTS ?? path.join(import.meta.dirname, '../../../../build/debug/desktop/tests/e2e-artifacts'),
);
const servicesProgram = path.join(binDir, 'kestrune_e2e_session_services');

// How long the main thread of process `pid` has so far been ready to run but kept from a
// processor (the kernel's scheduler figures, /proc/PID/schedstat: ns on a processor, ns
// waiting for one, slices), in ms; null once it has ended.
function queuedMs(pid) {
  try {
    return Number(readFileSync(`/proc/${pid}/schedstat`, 'utf8').split(' ')[1]) / 1e6;
  } catch {
    return null;
  }
}

// A time limit for waiting on programs that leaves out the time they could not run. On a
// loaded machine a program that is ready but given no processor makes no progress, and a
// wall-clock limit counts that against it: on two busy cores the program's start, about one
// processor second, took 28 s, of which its main thread spent 25 s waiting for a processor.
// So each check moves the deadline back by the longest such wait, since the limit began, of
// the programs waited on (`pids()`). A program that is stuck still runs out of time: blocked
// or spinning, its time counts.
export class Deadline {
  constructor(timeoutMs, pids) {
    this.timeoutMs = timeoutMs;
    this.pids = pids;
    this.start = Date.now();
    this.queuedAtStart = new Map();
    this.queued = 0;
  }

  passed() {
    for (const pid of this.pids()) {
      const now = queuedMs(pid);
      if (now === null) continue;
      if (!this.queuedAtStart.has(pid)) this.queuedAtStart.set(pid, now);
      this.queued = Math.max(this.queued, now - this.queuedAtStart.get(pid));
    }
    return Date.now() - this.start - this.queued > this.timeoutMs;
  }

  // "30000 ms", and how much longer it was waited because the programs could not run.
  describe() {
    const queued = Math.round(this.queued);
    return queued > 0 ? `${this.timeoutMs} ms (and ${queued} ms more that they waited for a processor)` : `${this.timeoutMs} ms`;
  }
}

const started = new Set();
process.on('exit', () => {
  for (const child of started) child.kill('SIGKILL');
});

// Starts a program and collects its output; `report` gives it descriptor 3, whose first
// line the promise `reported` yields (Xvfb's display number, dbus-daemon's address).
export class Process {
  constructor(label, file, args, { env = process.env, report = false } = {}) {
    this.label = label;
    this.output = '';
    const stdio = ['ignore', 'pipe', 'pipe'];
    if (report) stdio.push('pipe');
    this.child = spawn(file, args, { env, stdio });
    started.add(this.child);
    this.exited = new Promise((resolve) => {
      this.child.once('exit', (code, signal) => {
        started.delete(this.child);
        resolve({ code, signal });
      });
    });
    for (const stream of [this.child.stdout, this.child.stderr]) {
      stream.setEncoding('utf8');
      stream.on('data', (text) => {
        this.output += text;
        if (process.env.KESTRUNE_E2E_VERBOSE) process.stderr.write(`[${label}] ${text}`);
      });
    }
    if (report) {
      this.reported = new Promise((resolve, reject) => {
        let text = '';
        this.child.stdio[3].setEncoding('utf8');
        this.child.stdio[3].on('data', (piece) => {
          text += piece;
          if (text.includes('\n')) resolve(text.split('\n')[0].trim());
        });
        this.child.once('exit', () => reject(new Error(`${label} ended before it reported:\n${this.output}`)));
      });
    }
  }

  get running() {
    return this.child.exitCode === null && this.child.signalCode === null;
  }

  // A limit on waiting for this program, which leaves out the time it could not run.
  deadline(timeoutMs) {
    return new Deadline(timeoutMs, () => (this.running ? [this.child.pid] : []));
  }

  async waitForOutput(pattern, timeoutMs = 30000) {
    const deadline = this.deadline(timeoutMs);
    while (!pattern.test(this.output)) {
      if (deadline.passed()) {
        const state = this.running ? 'still running' : `ended (${this.child.exitCode ?? this.child.signalCode})`;
        throw new Error(`${this.label}, ${state}: no output matching ${pattern} in ${deadline.describe()}:\n${this.output}`);
      }
      await sleep(50);
    }
  }

  async waitForExit(timeoutMs = 30000) {
    const deadline = this.deadline(timeoutMs);
    for (;;) {
      const end = await Promise.race([this.exited, sleep(100).then(() => null)]);
      if (end) return end;
      if (deadline.passed()) throw new Error(`${this.label} still runs after ${deadline.describe()}:\n${this.output}`);
    }
  }

  async stop() {
    if (!this.running) return;
    this.child.kill('SIGKILL');
    await this.exited;
  }
}

function linkOrCopy(from, to) {
  try {
    linkSync(from, to);
  } catch {
    copyFileSync(from, to);
    chmodSync(to, 0o755);
  }
}

export class DesktopSession {
  // `delegateDelaySeconds`: how long the delegate service waits before it starts.
  static async start({ name, delegateDelaySeconds }) {
    const session = new DesktopSession(name);
    try {
      await session.setUp(delegateDelaySeconds);
      return session;
    } catch (error) {
      await session.dispose();
      throw error;
    }
  }

  constructor(name) {
    this.name = name;
    this.shots = 0;
    this.root = tempDir(`desktop-${name}`);
    this.home = path.join(this.root, 'home');
    this.bin = path.join(this.root, 'bin');
    this.downloads = path.join(this.home, 'Downloads');
    this.linksFile = path.join(this.root, 'opened-links.txt');
    this.notifications = null;
    this.tray = null;
    mkdirSync(artifactsDir, { recursive: true });
  }

  async setUp(delegateDelaySeconds) {
    const config = path.join(this.home, '.config');
    const applications = path.join(this.home, '.local/share/applications');
    const runtime = path.join(this.root, 'runtime');
    for (const dir of [this.bin, config, applications, runtime]) mkdirSync(dir, { recursive: true });
    chmodSync(runtime, 0o700);
    // The download folder is named but not there yet: the program makes it.
    writeFileSync(path.join(config, 'user-dirs.dirs'), 'XDG_DOWNLOAD_DIR="$HOME/Downloads"\n');
    const recorder = path.join(this.root, 'record-link');
    writeFileSync(recorder, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${this.linksFile}'\n`);
    chmodSync(recorder, 0o755);
    writeFileSync(
      path.join(applications, 'kestrune-test-links.desktop'),
      `[Desktop Entry]\nType=Application\nName=Link recorder\nExec=${recorder} %u\nMimeType=x-scheme-handler/https;x-scheme-handler/http;\nNoDisplay=true\n`,
    );
    writeFileSync(
      path.join(config, 'mimeapps.list'),
      '[Default Applications]\nx-scheme-handler/https=kestrune-test-links.desktop\nx-scheme-handler/http=kestrune-test-links.desktop\n',
    );

    linkOrCopy(path.join(binDir, 'kestrune'), path.join(this.bin, 'kestrune'));
    linkOrCopy(path.join(binDir, 'freenet'), path.join(this.bin, 'freenet'));
    const delegate = path.join(this.bin, 'kestrune-delegate');
    writeFileSync(delegate, `#!/bin/sh\nsleep ${delegateDelaySeconds}\nexec '${path.join(binDir, 'kestrune-delegate')}' "$@"\n`);
    chmodSync(delegate, 0o755);

    this.xServer = new Process('Xvfb', 'Xvfb', ['-displayfd', '3', '-screen', '0', '1400x1000x24', '-nolisten', 'tcp'], { report: true });
    this.display = `:${await this.xServer.reported}`;
    // A bus that starts nothing on demand: what the programs find on it is what the test put
    // there (no accessibility bus, no portals).
    const busConfig = path.join(this.root, 'session-bus.conf');
    writeFileSync(
      busConfig,
      '<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"\n' +
        ' "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">\n' +
        `<busconfig><type>session</type><listen>unix:dir=${this.root}</listen><auth>EXTERNAL</auth>` +
        '<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/>' +
        '<allow own="*"/></policy></busconfig>\n',
    );
    this.bus = new Process('dbus-daemon', 'dbus-daemon', [`--config-file=${busConfig}`, '--nofork', '--print-address=3'], { report: true });
    this.busAddress = await this.bus.reported;

    this.env = {
      PATH: process.env.PATH,
      DISPLAY: this.display,
      GDK_BACKEND: 'x11',
      DBUS_SESSION_BUS_ADDRESS: this.busAddress,
      HOME: this.home,
      XDG_CONFIG_HOME: config,
      XDG_DATA_HOME: path.join(this.home, '.local/share'),
      XDG_CACHE_HOME: path.join(this.home, '.cache'),
      XDG_RUNTIME_DIR: runtime,
      NO_AT_BRIDGE: '1',
      NO_COLOR: '1',
      KESTRUNE_DATA_DIR_OVERRIDE: path.join(this.root, 'delegate-data'),
      KESTRUNE_FREENET_DATA_DIR_OVERRIDE: path.join(this.root, 'node-data'),
      KESTRUNE_TEST_NODE_RETRY_PAUSE_MS: '20',
    };
    if (process.env.ASAN_OPTIONS) this.env.ASAN_OPTIONS = process.env.ASAN_OPTIONS;
    this.notifications = new Process('notifications', servicesProgram, ['notifications'], { env: this.env });
    await this.notifications.waitForOutput(/^ready$/m, 10000);
  }

  // The Notify calls seen so far, each {app_name, summary, body}.
  notifyCalls() {
    return this.notifications.output
      .split('\n')
      .filter((line) => line.startsWith('{'))
      .map((line) => JSON.parse(line));
  }

  // A limit on waiting for what the session's programs do: it leaves out the time that the
  // one kept longest from a processor (the window's program, its page's processes, the X
  // server, the bus or a service) could not run.
  deadline(timeoutMs) {
    const services = [this.xServer, this.bus, this.notifications, this.tray];
    return new Deadline(timeoutMs, () => [
      ...this.programsRunning().map(({ pid }) => Number(pid)),
      ...services.filter((service) => service?.running).map((service) => service.child.pid),
    ]);
  }

  async waitForNotification(predicate, timeoutMs = 30000) {
    const deadline = this.deadline(timeoutMs);
    for (;;) {
      const found = this.notifyCalls().find(predicate);
      if (found) return found;
      if (deadline.passed()) throw new Error(`no such notification within ${deadline.describe()}; seen: ${JSON.stringify(this.notifyCalls())}`);
      await sleep(100);
    }
  }

  async startTrayHost() {
    this.tray = new Process('tray-watcher', servicesProgram, ['tray-watcher'], { env: this.env });
    await this.tray.waitForOutput(/^ready$/m, 10000);
  }

  async stopTrayHost() {
    await this.tray?.stop();
    this.tray = null;
  }

  // Starts the program; with `automation`, WebDriver may attach to its window.
  async launch({ automation = false } = {}) {
    const env = { ...this.env };
    if (automation) {
      this.inspectorPort = await freePort();
      env.KESTRUNE_TEST_AUTOMATION = '1';
      env.WEBKIT_INSPECTOR_SERVER = `127.0.0.1:${this.inspectorPort}`;
    }
    return new Process('kestrune', path.join(this.bin, 'kestrune'), [], { env });
  }

  // Attaches WebKitWebDriver to the window of a program launched with `automation`.
  async attachWebDriver() {
    const port = await freePort();
    this.webDriver = new Process('WebKitWebDriver', 'WebKitWebDriver', [`--port=${port}`, `--target=127.0.0.1:${this.inspectorPort}`], {
      env: this.env,
    });
    const url = `http://127.0.0.1:${port}`;
    const deadline = Date.now() + 30000;
    for (;;) {
      try {
        return await WebDriverSession.create(url);
      } catch (error) {
        if (Date.now() > deadline) throw new Error(`WebDriver did not attach: ${error.message}\n${this.webDriver.output}`);
        await sleep(250);
      }
    }
  }

  async services(mode) {
    const { stdout } = await promisify(execFile)(servicesProgram, [mode], { env: this.env }).catch((error) => error);
    return (stdout ?? '').trim();
  }

  async closeWindow() {
    const result = await promisify(execFile)(servicesProgram, ['close-window'], { env: this.env }).then(
      () => true,
      () => false,
    );
    if (!result) throw new Error('the main window could not be asked to close');
  }

  windowState() {
    return this.services('window-state');
  }

  async waitForWindowState(state, timeoutMs = 30000) {
    const deadline = this.deadline(timeoutMs);
    for (;;) {
      const now = await this.windowState();
      if (now === state) return;
      if (deadline.passed()) throw new Error(`the main window stays ${now}, not ${state}, after ${deadline.describe()}`);
      await sleep(100);
    }
  }

  // The programs started by the desktop program (it, the node, the delegate service): every
  // process whose environment carries this session's delegate data folder.
  programsRunning() {
    const marker = `KESTRUNE_DATA_DIR_OVERRIDE=${this.env.KESTRUNE_DATA_DIR_OVERRIDE}\0`;
    const running = [];
    for (const pid of readdirSync('/proc').filter((entry) => /^\d+$/.test(entry))) {
      try {
        if (!readFileSync(`/proc/${pid}/environ`, 'utf8').includes(marker)) continue;
        const exe = readlinkSync(`/proc/${pid}/exe`).replace(/ \(deleted\)$/, '');
        const testOwn = ['/Xvfb', '/dbus-daemon', '/kestrune_e2e_session_services', '/WebKitWebDriver'];
        if (!testOwn.some((name) => exe.endsWith(name))) running.push({ pid, exe });
      } catch {
        // gone meanwhile, or not ours to read
      }
    }
    return running;
  }

  // The mean and the highest brightness (0 to 255) of the window's content area, at the top
  // left of the screen.
  async brightness() {
    const { stdout } = await promisify(execFile)(
      'import',
      ['-window', 'root', '-crop', '1200x800+0+0', '-colorspace', 'Gray', '-format', '%[fx:int(255*mean)] %[fx:int(255*maxima)]', 'info:'],
      { env: this.env },
    );
    const [mean, highest] = stdout.trim().split(' ').map(Number);
    return { mean, highest };
  }

  // Waits until the window shows the page: its dark ground, which the window has from its
  // first frame, with the page's light text on it.
  async waitForPage(timeoutMs = 30000) {
    const deadline = this.deadline(timeoutMs);
    for (;;) {
      const { mean, highest } = await this.brightness();
      if (mean < 40 && highest >= 128) return;
      if (deadline.passed()) {
        throw new Error(
          `the window does not show the page (brightness ${mean} on average, ${highest} at most) after ${deadline.describe()}`,
        );
      }
      await sleep(200);
    }
  }

  async shot(label) {
    this.shots += 1;
    const file = path.join(artifactsDir, `${this.name}-${String(this.shots).padStart(2, '0')}-${label}.png`);
    await promisify(execFile)('import', ['-window', 'root', file], { env: this.env });
    return file;
  }

  async dispose() {
    // WebKit's helper processes outlive the program for a moment and still write below HOME.
    const deadline = Date.now() + 10000;
    while (this.env && this.programsRunning().length > 0 && Date.now() < deadline) await sleep(100);
    for (const { pid } of this.env ? this.programsRunning() : []) {
      try {
        process.kill(Number(pid), 'SIGKILL');
      } catch {
        // ended meanwhile
      }
    }
    for (const child of [this.webDriver, this.tray, this.notifications, this.bus, this.xServer]) await child?.stop();
    removeDir(this.root);
  }
}
