// Time to open a long own post: 40,000 short lines published once as 40,000 paragraphs and
// once as one paragraph (plain line breaks, about 1.6 MB either way), opened from the Latest
// tab by a click on its row, in Chromium and in the desktop window. Runs the real
// kestrune-delegate and the stand-in node of a build; the desktop run starts that build's
// kestrune (with its test hooks: a debug build, or a release build configured with
// -DKESTRUNE_DESKTOP_TEST_HOOKS=ON) under xvfb-run and dbus-run-session. The page's port is
// fixed, so run it in a private network namespace:
//
//   unshare -n bash -c 'ip link set lo up; node bench/open_long_post.mjs <build-dir> [dist-dir] [runs]'
//
// dist-dir is the page that Chromium loads (default: the build's ui/dist); the desktop
// window shows the page built into its kestrune.
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { launchChromium, servePage } from '../e2e/lib/browser.mjs';
import { SHORT_LINE } from './markdown_shapes_inputs.mjs';

const buildDir = path.resolve(process.argv[2] ?? '../build/release');
const distDir = path.resolve(process.argv[3] ?? path.join(buildDir, 'ui/dist'));
const runs = Number(process.argv[4] ?? 3);
process.env.KESTRUNE_BIN_DIR ??= path.join(buildDir, 'bin');
const { Delegate, Node, removeDir, tempDir } = await import('../../tests/e2e/lib/harness.mjs');

const PASSPHRASE = 'bench passphrase for long posts';
const LINES = Array.from({ length: 40000 }, (_, i) => SHORT_LINE(i));
const POSTS = [
  { title: 'Forty thousand paragraphs', markdown: LINES.join('\n\n') },
  { title: 'One paragraph of forty thousand lines', markdown: LINES.join('\n') },
];
const TITLES = POSTS.map((post) => post.title);
const inPage = readFileSync(path.join(import.meta.dirname, 'open_post_in_page.js'), 'utf8');

async function publishPosts(node, delegateDir) {
  const delegate = await new Delegate({ node, dataDir: delegateDir }).start();
  try {
    const client = await delegate.connect();
    await client.request('unlock', { passphrase: PASSPHRASE });
    await client.request('update_profile', { display_name: 'Bench', bio: '' });
    for (const post of POSTS) await client.request('publish_post', { ...post, summary: 'long' });
  } finally {
    await delegate.stop();
  }
}

async function chromiumRuns(node, delegateDir) {
  const site = await servePage(distDir);
  const delegate = await new Delegate({
    node,
    dataDir: delegateDir,
    port: 47021,
    allowedOrigins: site.origin,
    env: { KESTRUNE_DEV_PASSPHRASE: PASSPHRASE },
  }).start();
  const browser = await launchChromium();
  const lines = [];
  try {
    for (let run = 0; run < runs; run++) {
      const tab = await browser.context.newPage();
      await tab.goto(site.url);
      await tab.evaluate(inPage);
      const reports = await tab.evaluate(
        ([titles, last]) => new Promise((resolve) => {
          const seen = [];
          window.openLongPosts(titles, last, (text) => (text === 'done' ? resolve(seen) : seen.push(text)));
        }),
        [TITLES, LINES.at(-1)],
      );
      lines.push(...reports.map((text) => `run ${run + 1}: ${text}`));
      await tab.close();
    }
  } finally {
    await browser.close();
    await delegate.stop();
    await site.close();
  }
  return lines;
}

// The desktop program starts its own delegate, on the prepared data and the same node.
async function desktopRuns(node, delegateDir) {
  const lines = [];
  const work = mkdtempSync(path.join(os.tmpdir(), 'kestrune-open-bench-'));
  const script = path.join(work, 'page-script.js');
  writeFileSync(script, `${inPage}
window.addEventListener('load', () => window.openLongPosts(${JSON.stringify(TITLES)}, ${JSON.stringify(LINES.at(-1))},
  (text) => window.webkit.messageHandlers.kestruneTest.postMessage(text)));
`);
  try {
    for (let run = 0; run < runs; run++) {
      const home = path.join(work, `home-${run}`);
      const output = await new Promise((resolve, reject) => {
        const child = spawn('xvfb-run', ['-a', '-s', '-screen 0 1400x1000x24', 'dbus-run-session', '--', path.join(buildDir, 'bin/kestrune')], {
          env: {
            ...process.env,
            HOME: home,
            NO_AT_BRIDGE: '1',
            KESTRUNE_DATA_DIR_OVERRIDE: delegateDir,
            KESTRUNE_FREENET_WS_URL: node.url,
            KESTRUNE_DEV_PASSPHRASE: PASSPHRASE,
            KESTRUNE_TEST_PAGE_SCRIPT: script,
          },
          stdio: ['ignore', 'pipe', 'pipe'],
          detached: true,
        });
        let text = '';
        const stop = () => {
          try {
            process.kill(-child.pid, 'SIGTERM');
          } catch {
            // already gone
          }
        };
        const timer = setTimeout(() => {
          stop();
          reject(new Error(`the desktop run did not finish within 10 minutes:\n${text.slice(-2000)}`));
        }, 600000);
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
      lines.push(...reports.map((text) => `run ${run + 1}: ${text}`));
    }
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
  return lines;
}

const delegateDir = tempDir('open-bench');
const node = await new Node().start();
try {
  await publishPosts(node, delegateDir);
  console.log(`Chromium, page ${distDir}:`);
  for (const line of await chromiumRuns(node, delegateDir)) console.log(`  ${line}`);
  console.log(`desktop window, ${path.join(buildDir, 'bin/kestrune')}:`);
  for (const line of await desktopRuns(node, delegateDir)) console.log(`  ${line}`);
} finally {
  await node.stop();
  removeDir(delegateDir);
}
