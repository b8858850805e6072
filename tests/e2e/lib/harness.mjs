// Starts the real programs of the build (the stand-in Freenet node `freenet` and
// `kestrune-delegate`) in temporary directories on free loopback ports, and speaks the
// delegate's request protocol to them. Every test file of tests/e2e and the page's browser
// tests use this one harness.
import { execFile, spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import WebSocket from 'ws';

// ctest passes the build's program directory; a developer running one file by hand may too.
export const binDir = process.env.KESTRUNE_BIN_DIR ?? path.resolve(import.meta.dirname, '../../../build/debug/bin');

const children = new Set();
process.on('exit', () => {
  for (const child of children) child.kill('SIGKILL');
});

export function tempDir(label) {
  return mkdtempSync(path.join(os.tmpdir(), `kestrune-e2e-${label}-`));
}

export function removeDir(dir) {
  rmSync(dir, { recursive: true, force: true });
}

export async function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.unref();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

export function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

function portOpen(port) {
  return new Promise((resolve) => {
    const socket = net.connect(port, '127.0.0.1');
    socket.once('connect', () => {
      socket.destroy();
      resolve(true);
    });
    socket.once('error', () => resolve(false));
  });
}

async function waitForPort(port, child, timeoutMs) {
  const deadline = Date.now() + timeoutMs;
  while (Date.now() < deadline) {
    if (child.exitCode !== null || child.signalCode !== null) {
      throw new Error(`${child.label} exited (${child.exitCode ?? child.signalCode}) before listening:\n${child.output()}`);
    }
    if (await portOpen(port)) return;
    await sleep(50);
  }
  throw new Error(`${child.label} did not listen on ${port} within ${timeoutMs} ms:\n${child.output()}`);
}

// Single quotes for /bin/sh, which reads everything between them literally.
function shellQuoted(text) {
  return `'${text.replaceAll("'", "'\\''")}'`;
}

// Resolves once a program could listen on 127.0.0.1:`port` again.
export async function waitUntilPortFree(port, timeoutMs = 30000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const free = await new Promise((resolve) => {
      const server = net.createServer();
      server.once('error', () => resolve(false));
      server.listen(port, '127.0.0.1', () => server.close(() => resolve(true)));
    });
    if (free) return;
    if (Date.now() > deadline) throw new Error(`port ${port} stays taken after ${timeoutMs} ms`);
    await sleep(50);
  }
}

// A started program: its combined output is kept for failure messages and for tests that
// look for log lines. With `terminal`, the program runs under script(1) with a pseudo-terminal
// as its controlling terminal, standard input and output, as when started from a shell; what
// is written to the program's standard input is then typed at that terminal.
class Program {
  constructor(label, file, args, env, { terminal = false } = {}) {
    this.label = label;
    this.file = file;
    this.args = args;
    this.env = env;
    this.terminal = terminal;
    this.lines = [];
    this.transcript = '';
    this.process = null;
  }

  start() {
    const [file, args] = this.terminal
      ? ['script', ['-qfec', [this.file, ...this.args].map(shellQuoted).join(' '), '/dev/null']]
      : [this.file, this.args];
    const child = spawn(file, args, { env: this.env, stdio: ['pipe', 'pipe', 'pipe'] });
    child.label = this.label;
    child.output = () => this.output();
    let partial = { stdout: '', stderr: '' };
    for (const stream of ['stdout', 'stderr']) {
      child[stream].setEncoding('utf8');
      child[stream].on('data', (text) => {
        this.transcript += text;
        const pieces = (partial[stream] + text).replaceAll('\r\n', '\n').split('\n');
        partial[stream] = pieces.pop();
        for (const line of pieces) this.lines.push({ stream, line });
        if (process.env.KESTRUNE_E2E_VERBOSE) process.stderr.write(`[${this.label}] ${text}`);
      });
    }
    this.exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
    children.add(child);
    child.once('exit', () => children.delete(child));
    this.process = child;
    return child;
  }

  output() {
    return this.lines.map(({ line }) => line).join('\n');
  }

  // Resolves with the first output line matching `pattern` (already seen or still to come).
  async waitForLine(pattern, timeoutMs = 10000) {
    const deadline = Date.now() + timeoutMs;
    for (let seen = 0; Date.now() < deadline; await sleep(25)) {
      for (; seen < this.lines.length; ++seen) {
        if (pattern.test(this.lines[seen].line)) return this.lines[seen].line;
      }
    }
    throw new Error(`${this.label}: no line matching ${pattern} within ${timeoutMs} ms:\n${this.output()}`);
  }

  // Resolves once everything written so far, unfinished lines such as a prompt included,
  // matches `pattern`.
  async waitForText(pattern, timeoutMs = 10000) {
    const deadline = Date.now() + timeoutMs;
    for (; Date.now() < deadline; await sleep(25)) {
      if (pattern.test(this.transcript)) return;
    }
    throw new Error(`${this.label}: output did not match ${pattern} within ${timeoutMs} ms:\n${this.transcript}`);
  }

  type(text) {
    this.process.stdin.write(text);
  }

  // Killing script(1) closes the terminal, which hangs up the program running on it.
  async stop() {
    if (!this.process || this.process.exitCode !== null || this.process.signalCode !== null) return;
    this.process.kill('SIGKILL');
    await this.exited;
  }
}

// The stand-in Freenet node. `peers` are ws URLs of other stand-in nodes to link with.
export class Node {
  constructor({ dataDir = tempDir('node'), port, peers = [] } = {}) {
    this.dataDir = dataDir;
    this.port = port;
    this.peers = peers;
  }

  get url() {
    return `ws://127.0.0.1:${this.port}/v1/contract/command?encodingProtocol=native`;
  }

  get peerUrl() {
    return `ws://127.0.0.1:${this.port}`;
  }

  async start() {
    this.port ??= await freePort();
    const args = ['network', '--data-dir', this.dataDir, '--config-dir', this.dataDir, '--ws-api-port', String(this.port)];
    for (const peer of this.peers) args.push('--peer', peer);
    this.program = new Program('freenet', path.join(binDir, 'freenet'), args, { ...process.env });
    const child = this.program.start();
    await waitForPort(this.port, child, 15000);
    return this;
  }

  async stop() {
    await this.program?.stop();
  }

  async restart() {
    await this.stop();
    return this.start();
  }

  async dispose() {
    await this.stop();
    removeDir(this.dataDir);
  }
}

// One kestrune-delegate with its own data directory and port.
export class Delegate {
  constructor({ node, nodeUrl, dataDir = tempDir('delegate'), port, env = {}, allowedOrigins, terminal = false } = {}) {
    this.nodeUrl = nodeUrl ?? node?.url;
    this.terminal = terminal;
    this.dataDir = dataDir;
    this.port = port;
    this.extraEnv = env;
    this.allowedOrigins = allowedOrigins;
  }

  get url() {
    return `ws://127.0.0.1:${this.port}`;
  }

  get keyPath() {
    return path.join(this.dataDir, 'identity.key');
  }

  async start() {
    this.port ??= await freePort();
    const env = {
      ...process.env,
      KESTRUNE_DATA_DIR_OVERRIDE: this.dataDir,
      KESTRUNE_IPC_PORT: String(this.port),
      KESTRUNE_LOG: process.env.KESTRUNE_LOG ?? 'info',
      NO_COLOR: '1',
      // Test-only: 20 ms instead of 1.5 s between attempts to reach the node, so that a node
      // that is down costs a test about a second instead of half a minute.
      KESTRUNE_TEST_NODE_RETRY_PAUSE_MS: '20',
      ...this.extraEnv,
    };
    if (this.nodeUrl) env.KESTRUNE_FREENET_WS_URL = this.nodeUrl;
    if (this.allowedOrigins) env.KESTRUNE_ALLOWED_ORIGINS = this.allowedOrigins;
    // Unless `terminal` is set, standard input is a pipe, not a terminal: the start-up unlock
    // then runs only with a development passphrase.
    this.program = new Program('delegate', path.join(binDir, 'kestrune-delegate'), [], env, { terminal: this.terminal });
    const child = this.program.start();
    await waitForPort(this.port, child, 15000);
    return this;
  }

  output() {
    return this.program?.output() ?? '';
  }

  waitForLine(pattern, timeoutMs) {
    return this.program.waitForLine(pattern, timeoutMs);
  }

  waitForText(pattern, timeoutMs) {
    return this.program.waitForText(pattern, timeoutMs);
  }

  // Types at the service's terminal (see `terminal`).
  type(text) {
    this.program.type(text);
  }

  // The identity's public key (64 hex digits) as this run logged it when it unlocked.
  async publisherPubkey(timeoutMs) {
    const line = await this.waitForLine(/delegate identity ready publisher_pubkey=[0-9a-f]{64}/, timeoutMs);
    return line.match(/publisher_pubkey=([0-9a-f]{64})/)[1];
  }

  async connect(options) {
    return Client.connect(this.url, options);
  }

  async stop() {
    await this.program?.stop();
    // On a terminal the service ends only on the hang-up that follows; until then it holds
    // the port a restart would find open.
    if (this.terminal) await waitUntilPortFree(this.port, 10000);
  }

  // Starts again on the same data directory and port; `env`, when given, replaces the extra
  // environment of the earlier start.
  async restart({ env } = {}) {
    await this.stop();
    if (env) this.extraEnv = env;
    return this.start();
  }

  async dispose() {
    await this.stop();
    removeDir(this.dataDir);
  }
}

// A failed request: `message` is the service's error text.
export class RequestError extends Error {}

// A client of the request protocol: one JSON object per text frame, replies matched by id,
// pushed events (objects without id) queued for `nextEvent`.
export class Client {
  static async connect(url, { origin, headers } = {}) {
    const socket = new WebSocket(url, { origin, headers });
    await new Promise((resolve, reject) => {
      socket.once('open', resolve);
      socket.once('error', reject);
      socket.once('unexpected-response', (_request, response) => {
        reject(new Error(`handshake refused with HTTP ${response.statusCode}`));
      });
    });
    return new Client(socket);
  }

  constructor(socket) {
    this.socket = socket;
    this.nextId = 1;
    this.pending = new Map();
    this.events = [];
    this.eventWaiters = [];
    this.closed = new Promise((resolve) => socket.once('close', (code, reason) => resolve({ code, reason: reason.toString() })));
    socket.on('message', (data, isBinary) => {
      if (isBinary) return;
      const message = JSON.parse(data.toString());
      const waiter = message.id !== undefined ? this.pending.get(message.id) : undefined;
      if (waiter) {
        this.pending.delete(message.id);
        waiter(message);
      } else {
        this.events.push(message);
        this.eventWaiters.splice(0).forEach((wake) => wake());
      }
    });
    socket.on('close', () => {
      for (const [id, waiter] of this.pending) waiter({ id, error: 'connection closed' });
      this.pending.clear();
      this.eventWaiters.splice(0).forEach((wake) => wake());
    });
  }

  // Sends a raw text frame and resolves with the next message that carries `id`.
  sendRaw(text, id) {
    return new Promise((resolve) => {
      if (id !== undefined) this.pending.set(id, resolve);
      this.socket.send(text);
      if (id === undefined) resolve();
    });
  }

  // Sends {id, op, ...params}; resolves with the whole reply object.
  async call(op, params = {}) {
    const id = `r${this.nextId++}`;
    return this.sendRaw(JSON.stringify({ id, op, ...params }), id);
  }

  // Sends a request and yields its `result`, or throws RequestError with the service's text.
  async request(op, params = {}) {
    const reply = await this.call(op, params);
    if ('error' in reply) throw new RequestError(reply.error);
    return reply.result;
  }

  // The next pushed event for which `predicate` holds, waiting up to `timeoutMs`.
  async nextEvent(predicate = () => true, timeoutMs = 10000) {
    const deadline = Date.now() + timeoutMs;
    for (;;) {
      const index = this.events.findIndex(predicate);
      if (index >= 0) return this.events.splice(index, 1)[0];
      const remaining = deadline - Date.now();
      if (remaining <= 0 || this.socket.readyState !== WebSocket.OPEN) {
        throw new Error(`no matching event within ${timeoutMs} ms; events seen: ${JSON.stringify(this.events)}`);
      }
      await new Promise((resolve) => {
        const timer = setTimeout(resolve, remaining);
        this.eventWaiters.push(() => {
          clearTimeout(timer);
          resolve();
        });
      });
    }
  }

  close() {
    this.socket.close();
    return this.closed;
  }
}

// What the node at `nodeUrl` holds of a publisher's own content index and profile, each null
// when absent (tools/own_contracts.cpp describes the fields).
export async function ownContractsOnNode(nodeUrl, publisherPubkey) {
  const tool = path.join(binDir, 'kestrune-e2e-own-contracts');
  const { stdout } = await promisify(execFile)(tool, [nodeUrl, publisherPubkey]);
  return JSON.parse(stdout);
}

// Starts a node and a delegate on it and unlocks (creating the identity). For tests that only
// need a working, unlocked service.
export async function startUnlockedDelegate({ node, passphrase = 'correct horse battery staple', ...options } = {}) {
  const delegate = await new Delegate({ node, ...options }).start();
  const client = await delegate.connect();
  await client.request('unlock', { passphrase });
  return { delegate, client };
}
