// Where the page's thread goes when a long text is pasted into the draft body field in
// Chromium, from a trace of the renderer's main thread between Control+V and a quiet page:
// the paste event's task and, inside it, the browser handing over the clipboard's text; the
// pieces taken in, one timer task each; the task that inserts them; and the frame in which
// the editor measures what it drew. The same Control+V into a bare page, whose paste
// handler only reads the text, gives the browser's hand-over alone. Same page and text as
// editor-paste.mjs; the trace itself costs time, so its figures run above that one's.
//
//   node bench/editor-paste-trace.mjs [dist-dir] [bytes] [runs]
import path from 'node:path';
import { launchChromium, servePage } from '../e2e/lib/browser.mjs';
import { answers } from './feed_answers.mjs';

const distDir = path.resolve(process.argv[2] ?? 'dist');
const bytes = Number(process.argv[3] ?? 880 * 1024);
const runs = Number(process.argv[4] ?? 3);

function draftOf(length) {
  const paragraph =
    '## Gauge readings\n\nThe **upstream** station read 2.41 m at dawn, the *harbour* 1.9 m; see [the table](https://example.org/t).\n\n- one\n- two\n\n';
  return paragraph.repeat(Math.ceil(length / paragraph.length)).slice(0, length);
}

// Timed inside the page and named in the trace: the clipboard read, and each timer callback,
// called the insertion when it changed the field's text and a timer otherwise (the pieces).
function timePageWork() {
  const named = (name, start) => {
    const duration = performance.now() - start;
    (window.__timed ??= []).push({ name, start, duration });
    performance.measure(name, { start, duration });
  };
  const getData = DataTransfer.prototype.getData;
  DataTransfer.prototype.getData = function timedGetData(type) {
    const start = performance.now();
    try {
      return getData.call(this, type);
    } finally {
      named('clipboard read', start);
    }
  };
  const setTimer = window.setTimeout;
  window.setTimeout = (callback, ...rest) => {
    if (typeof callback !== 'function') return setTimer(callback, ...rest);
    return setTimer((...args) => {
      // The editor's own state, read only to tell the insertion from the other timers.
      const view = document.querySelector('.cm-content')?.cmTile?.root?.view;
      const before = view?.state.doc.length;
      const start = performance.now();
      try {
        return callback(...args);
      } finally {
        named(view && view.state.doc.length !== before ? 'insertion' : 'timer', start);
      }
    }, ...rest);
  };
}

const settled = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(resolve, 500))));

async function traced(tab, step) {
  const cdp = await tab.context().newCDPSession(tab);
  const events = [];
  cdp.on('Tracing.dataCollected', ({ value }) => events.push(...value));
  const complete = new Promise((resolve) => cdp.once('Tracing.tracingComplete', resolve));
  await cdp.send('Tracing.start', { categories: 'devtools.timeline,disabled-by-default-devtools.timeline,blink.user_timing', transferMode: 'ReportEvents' });
  await step();
  // Until the paste's text is in the field, then two frames and a pause.
  await tab.waitForFunction(() => window.__timed?.some((t) => t.name === 'insertion'), null, { timeout: 60000 });
  await tab.evaluate(settled);
  await cdp.send('Tracing.end');
  await complete;
  await cdp.detach();
  return events;
}

const ms = (microseconds) => `${(microseconds / 1000).toFixed(1)} ms`;
const within = (outer) => (e) => e.ph === 'X' && e.ts >= outer.ts && e.ts + (e.dur ?? 0) <= outer.ts + outer.dur;
const sum = (events) => events.reduce((total, e) => total + e.dur, 0);

// The renderer's main thread (the one that ran the paste event): the paste event's task, the
// pieces and the insertion as the page timed them, and the task of the insertion and the
// frame after it, each split into scripts, style and layout, painting and collection.
function breakdown(events, timed) {
  const paste = events.find((e) => e.name === 'EventDispatch' && e.args?.data?.type === 'paste');
  if (!paste) throw new Error('no paste event in the trace');
  const thread = events.filter((e) => e.pid === paste.pid && e.tid === paste.tid);
  const tasks = thread.filter((e) => e.name === 'RunTask' && e.ph === 'X').sort((a, b) => a.ts - b.ts);
  const taskAt = (ts) => tasks.find((task) => task.ts <= ts && ts <= task.ts + task.dur);
  const parts = (task) =>
    [
      ['scripts', ['FunctionCall', 'FireAnimationFrame', 'TimerFire', 'EventDispatch']],
      ['style and layout', ['UpdateLayoutTree', 'Layout']],
      ['paint', ['PrePaint', 'Paint', 'Layerize']],
      ['collection', ['MinorGC', 'MajorGC']],
    ]
      .map(([label, names]) => {
        // Outermost events only: a script inside a script is counted once.
        const found = thread.filter(within(task)).filter((e) => names.includes(e.name));
        const outermost = found.filter((e) => !found.some((o) => o !== e && within(o)(e)));
        return `${label} ${ms(sum(outermost))}`;
      })
      .join(', ');
  const pasteTask = taskAt(paste.ts);
  const lines = [`paste event's task ${ms(pasteTask.dur)} (${parts(pasteTask)})`];
  const read = timed.find((t) => t.name === 'clipboard read');
  if (read) lines.push(`  of which the browser's clipboard read ${read.duration.toFixed(1)} ms`);
  const insertion = timed.find((t) => t.name === 'insertion');
  if (!read || !insertion) return [...lines, 'no clipboard read or no insertion'];
  const pieces = timed.filter((t) => t.name === 'timer' && t.start > read.start && t.start < insertion.start);
  lines.push(`${pieces.length} timers before it (the pieces), longest ${Math.max(0, ...pieces.map((t) => t.duration)).toFixed(1)} ms`);
  // The insertion's task: the one holding the page's measure of it.
  const mark = thread.find((e) => e.name === 'insertion' && e.ph === 'b');
  const insertionTask = mark && taskAt(mark.ts);
  lines.push(`insertion ${insertion.duration.toFixed(1)} ms` + (insertionTask ? `, its task ${ms(insertionTask.dur)} (${parts(insertionTask)})` : ''));
  const frame = insertionTask && tasks.find((task) => task.ts > insertionTask.ts && thread.some((e) => e.name === 'FireAnimationFrame' && within(task)(e)));
  lines.push(frame ? `the frame after it ${ms(frame.dur)} (${parts(frame)})` : 'no frame after the insertion');
  return lines;
}

// The same Control+V into a page that only reads the text and keeps it, nothing drawn.
async function barePaste(browser, origin, text) {
  const tab = await browser.context.newPage();
  await tab.addInitScript(timePageWork);
  await tab.route(`${origin}/bare.html`, (route) =>
    route.fulfill({
      contentType: 'text/html',
      body: `<textarea></textarea><script>
document.querySelector('textarea').addEventListener('paste', (event) => {
  window.pasted = event.clipboardData.getData('text/plain');
  event.preventDefault();
});
</script>`,
    }),
  );
  await tab.goto(`${origin}/bare.html`);
  await tab.locator('textarea').focus();
  await tab.evaluate((pasted) => navigator.clipboard.writeText(pasted), text);
  await tab.keyboard.press('Control+V');
  await tab.evaluate(settled);
  const { timed, length } = await tab.evaluate(() => ({ timed: window.__timed, length: window.pasted?.length }));
  const read = timed.find((t) => t.name === 'clipboard read').duration;
  await tab.close();
  return `bare page: clipboard read of ${length} characters ${read.toFixed(1)} ms`;
}

const page = await servePage(distDir);
const browser = await launchChromium();
const text = draftOf(bytes);
try {
  await browser.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: page.origin });
  for (let run = 0; run < runs; run++) {
    console.log(`run ${run + 1}: ${await barePaste(browser, page.origin, text)}`);
    const tab = await browser.context.newPage();
    await tab.addInitScript(timePageWork);
    await tab.routeWebSocket('ws://127.0.0.1:47021/', (socket) => {
      socket.onMessage((message) => {
        const { id, op } = JSON.parse(message);
        socket.send(JSON.stringify({ id, result: answers[op] ?? null }));
      });
    });
    await tab.goto(page.url);
    await tab.getByRole('navigation').getByRole('button', { name: 'Draft' }).click();
    await tab.getByRole('textbox', { name: 'Article in Markdown' }).focus();
    await tab.evaluate((pasted) => navigator.clipboard.writeText(pasted), text);
    const events = await traced(tab, () => tab.keyboard.press('Control+V'));
    const timed = await tab.evaluate(() => window.__timed ?? []);
    console.log(`  editor, paste of ${text.length} characters:`);
    for (const line of breakdown(events, timed)) console.log(`    ${line}`);
    await tab.close();
  }
} finally {
  await browser.close();
  await page.close();
}
