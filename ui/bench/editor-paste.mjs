// How long the draft editor holds the page's thread with a long body: one paste of
// [bytes] of Markdown into the body field, then ten keystrokes typed at its end. Prints the
// longest task (Chromium's long-task entries, those over 50 ms) and the sum of the long
// tasks for each step, and for the paste the time the browser took to hand the clipboard's
// text to the page, inside the paste's first task (bench/editor-paste-trace.mjs breaks the
// paste's tasks down further). The delegate service is stood in for inside the browser's
// WebSocket route, which also reads the length of the body that Publish sends.
//
// Given a build folder, it then does the same in that build's desktop window
// (editor_paste_in_page.js, through desktop_window.mjs), which starts its own delegate on the
// build's stand-in node; the delegate's port is fixed, so run that in a private network
// namespace:
//
//   node bench/editor-paste.mjs [dist-dir] [bytes] [runs]
//   unshare -n bash -c 'ip link set lo up; node bench/editor-paste.mjs dist 901120 3 ../build/release'
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { launchChromium, servePage } from '../e2e/lib/browser.mjs';
import { reportsOfWindow } from './desktop_window.mjs';
import { answers } from './feed_answers.mjs';

const distDir = path.resolve(process.argv[2] ?? 'dist');
const bytes = Number(process.argv[3] ?? 880 * 1024);
const runs = Number(process.argv[4] ?? 3);
const buildDir = process.argv[5] && path.resolve(process.argv[5]);
const PASSPHRASE = 'bench passphrase for the editor';

// Paragraphs of ordinary Markdown, cut to the asked length.
function draftOf(length) {
  const paragraph =
    '## Gauge readings\n\nThe **upstream** station read 2.41 m at dawn, the *harbour* 1.9 m; see [the table](https://example.org/t).\n\n- one\n- two\n\n';
  return paragraph.repeat(Math.ceil(length / paragraph.length)).slice(0, length);
}

async function longTasksDuring(tab, step) {
  await tab.evaluate(() => {
    window.__longTasks = [];
    window.__taskObserver?.disconnect();
    window.__taskObserver = new PerformanceObserver((list) => window.__longTasks.push(...list.getEntries().map((e) => e.duration)));
    window.__taskObserver.observe({ type: 'longtask' });
  });
  await step();
  // Two frames and a pause, so that work the step queued has run and been reported.
  await tab.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(resolve, 500)))));
  const tasks = await tab.evaluate(() => window.__longTasks);
  return { longest: Math.max(0, ...tasks), total: tasks.reduce((a, b) => a + b, 0) };
}

async function desktopRuns() {
  process.env.KESTRUNE_BIN_DIR ??= path.join(buildDir, 'bin');
  const { Delegate, Node, removeDir, tempDir } = await import('../../tests/e2e/lib/harness.mjs');
  const work = mkdtempSync(path.join(os.tmpdir(), 'kestrune-editor-bench-'));
  const delegateDir = tempDir('editor-bench');
  const node = await new Node().start();
  try {
    // An identity with a name, so that the window opens unlocked on the feed.
    const delegate = await new Delegate({ node, dataDir: delegateDir }).start();
    try {
      const client = await delegate.connect();
      await client.request('unlock', { passphrase: PASSPHRASE });
      await client.request('update_profile', { display_name: 'Bench', bio: '' });
    } finally {
      await delegate.stop();
    }
    const script = path.join(work, 'page-script.js');
    writeFileSync(
      script,
      `${readFileSync(path.join(import.meta.dirname, 'editor_paste_in_page.js'), 'utf8')}
const send = (line) => window.webkit.messageHandlers.kestruneTest.postMessage(line);
window.addEventListener('load', () => window.editorPaste(${bytes}, (text) => {
  send(text);
  send('done');
}, send));
`,
    );
    for (let run = 0; run < runs; run++) {
      const reports = await reportsOfWindow({
        buildDir,
        home: path.join(work, `home-${run}`),
        label: 'the paste',
        limitMs: 300000,
        env: {
          KESTRUNE_DATA_DIR_OVERRIDE: delegateDir,
          KESTRUNE_FREENET_WS_URL: node.url,
          KESTRUNE_DEV_PASSPHRASE: PASSPHRASE,
          KESTRUNE_TEST_PAGE_SCRIPT: script,
        },
      });
      console.log(`  run ${run + 1}: ${reports.join('; ')}`);
    }
  } finally {
    await node.stop();
    removeDir(delegateDir);
    rmSync(work, { recursive: true, force: true });
  }
}

const page = await servePage(distDir);
const browser = await launchChromium();
const text = draftOf(bytes);
console.log(`Chromium, page ${distDir}:`);
try {
  for (let run = 0; run < runs; run++) {
    await browser.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: page.origin });
    const tab = await browser.context.newPage();
    // The browser's own share of the paste's task: handing the clipboard's text to the page.
    await tab.addInitScript(() => {
      const getData = DataTransfer.prototype.getData;
      DataTransfer.prototype.getData = function timedGetData(type) {
        const start = performance.now();
        try {
          return getData.call(this, type);
        } finally {
          window.__clipboardRead = Math.max(window.__clipboardRead ?? 0, performance.now() - start);
        }
      };
    });
    let published = null;
    await tab.routeWebSocket('ws://127.0.0.1:47021/', (socket) => {
      socket.onMessage((message) => {
        const { id, op, markdown } = JSON.parse(message);
        if (op === 'publish_post') published = markdown;
        const result = op === 'publish_post' ? { post_id: '0'.repeat(32), network_synced: true, network_error: null } : answers[op];
        socket.send(JSON.stringify({ id, result: result ?? null }));
      });
    });
    await tab.goto(page.url);
    await tab.getByRole('navigation').getByRole('button', { name: 'Draft' }).click();
    const field = tab.getByRole('textbox', { name: 'Article in Markdown' });
    await field.focus();
    // A real paste: the text goes through the clipboard and Control+V.
    await tab.evaluate((pasted) => navigator.clipboard.writeText(pasted), text);
    const paste = await longTasksDuring(tab, () => tab.keyboard.press('Control+V'));
    const clipboardRead = await tab.evaluate(() => window.__clipboardRead ?? 0);
    const typing = await longTasksDuring(tab, () => tab.keyboard.type('0123456789'));
    await tab.getByPlaceholder('Title').fill('Gauges');
    await tab.getByRole('button', { name: 'Publish' }).click();
    await tab.getByText(/^Published/).waitFor();
    const length = published?.length ?? 0;
    console.log(
      `  run ${run + 1}: paste of ${text.length} characters: longest task ${paste.longest.toFixed(0)} ms (long tasks ${paste.total.toFixed(0)} ms; ` +
        `the browser's clipboard read ${clipboardRead.toFixed(0)} ms); ` +
        `10 keystrokes: longest task ${typing.longest.toFixed(0)} ms (long tasks ${typing.total.toFixed(0)} ms); body published: ${length} characters`,
    );
    await tab.close();
  }
} finally {
  await browser.close();
  await page.close();
}
if (buildDir) {
  const desktop = path.join(buildDir, 'bin/kestrune');
  if (existsSync(desktop)) {
    console.log(`desktop window, ${desktop}:`);
    await desktopRuns();
  } else {
    console.log(`desktop window: ${desktop} is not built, skipped`);
  }
}
