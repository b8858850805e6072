// How long the draft editor holds the page's thread with a long body: one paste of
// [bytes] of Markdown into the body field, then ten keystrokes typed at its end. Prints the
// longest task (Chromium's long-task entries, those over 50 ms) and the sum of the long
// tasks for each step. The delegate service is stood in for inside the browser's WebSocket
// route.
//
//   node bench/editor-paste.mjs [dist-dir] [bytes] [runs]
import path from 'node:path';
import { launchChromium, servePage } from '../e2e/lib/browser.mjs';
import { answers } from './feed_answers.mjs';

const distDir = path.resolve(process.argv[2] ?? 'dist');
const bytes = Number(process.argv[3] ?? 880 * 1024);
const runs = Number(process.argv[4] ?? 3);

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

const page = await servePage(distDir);
const browser = await launchChromium();
const text = draftOf(bytes);
try {
  for (let run = 0; run < runs; run++) {
    await browser.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: page.origin });
    const tab = await browser.context.newPage();
    await tab.routeWebSocket('ws://127.0.0.1:47021/', (socket) => {
      socket.onMessage((message) => {
        const { id, op } = JSON.parse(message);
        socket.send(JSON.stringify({ id, result: answers[op] ?? null }));
      });
    });
    await tab.goto(page.url);
    await tab.getByRole('navigation').getByRole('button', { name: 'Draft' }).click();
    const field = tab.getByPlaceholder('Write your article in Markdown...');
    await field.focus();
    // A real paste: the text goes through the clipboard and Control+V.
    await tab.evaluate((pasted) => navigator.clipboard.writeText(pasted), text);
    const paste = await longTasksDuring(tab, () => tab.keyboard.press('Control+V'));
    const typing = await longTasksDuring(tab, () => tab.keyboard.type('0123456789'));
    const length = await field.evaluate((element) => element.value.length);
    console.log(
      `run ${run + 1}: paste of ${length} characters: longest task ${paste.longest.toFixed(0)} ms (long tasks ${paste.total.toFixed(0)} ms); ` +
        `10 keystrokes: longest task ${typing.longest.toFixed(0)} ms (long tasks ${typing.total.toFixed(0)} ms)`,
    );
    await tab.close();
  }
} finally {
  await browser.close();
  await page.close();
}
