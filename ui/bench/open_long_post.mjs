// Time to open long and deeply nested own posts, in Chromium and in the desktop window: 40,000
// short lines published once as 40,000 paragraphs and once as one paragraph (plain line breaks,
// about 1.6 MB either way), 40,000 lines that each hold an ampersand, lists nested 1,000, 2,000
// and 4,000 deep on one line, 16,000 quote marks on one line, 4 MB of paragraphs and of short
// lines in one paragraph, 4 MB of paragraphs with a link and emphasis each, and every shape of the generated sweep at about 1 MB (the slowest
// first). Each post is opened from the
// Latest tab by a click on its row, in a page of its own. Runs the real kestrune-delegate and
// the stand-in node of a build; the desktop run starts that build's kestrune (with its test
// hooks: a debug build, or a release build configured with -DKESTRUNE_DESKTOP_TEST_HOOKS=ON)
// under xvfb-run and dbus-run-session. The page's port is fixed, so run it in a private
// network namespace:
//
//   unshare -n bash -c 'ip link set lo up; node bench/open_long_post.mjs <build-dir> [dist-dir] [runs] [title-filter]'
//
// dist-dir is the page that Chromium loads (default: the build's ui/dist); the desktop
// window shows the page built into its kestrune. title-filter (a regular expression) keeps
// the posts whose title it matches. KESTRUNE_BENCH_LIMIT_MS (default 300000) is how long a post may take to draw.
// KESTRUNE_BENCH_WINDOW_FILTER (a regular expression) keeps fewer of them for the desktop
// window, whose every post costs a start of the program; KESTRUNE_BENCH_CHROMIUM=0 runs the
// window alone. KESTRUNE_BENCH_TABLE names a file
// that gets a Markdown table of the runs: per post, header / body / longest frame gap in ms
// (T: shown as text) and the load average when the post was opened, in Chromium and in the window.
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { launchChromium, servePage } from '../e2e/lib/browser.mjs';
import { reportsOfWindow } from './desktop_window.mjs';
import { describeTasks, pageThreadTasks, startTrace } from './page_thread_tasks.mjs';
import { watchThread } from './thread_time.mjs';
import { SHORT_LINE, SWEEP } from './markdown_shapes_inputs.mjs';

const buildDir = path.resolve(process.argv[2] ?? '../build/release');
const distDir = path.resolve(process.argv[3] ?? path.join(buildDir, 'ui/dist'));
const runs = Number(process.argv[4] ?? 3);
const filter = new RegExp(process.argv[5] ?? '');
const windowFilter = new RegExp(process.env.KESTRUNE_BENCH_WINDOW_FILTER ?? '');
const tableFile = process.env.KESTRUNE_BENCH_TABLE;
process.env.KESTRUNE_BIN_DIR ??= path.join(buildDir, 'bin');
const { Delegate, Node, removeDir, tempDir } = await import('../../tests/e2e/lib/harness.mjs');

const PASSPHRASE = 'bench passphrase for long posts';
// A post not drawn by then is reported as such; a desktop window that has not reported by
// WINDOW_LIMIT_MS is ended.
const LIMIT_MS = Number(process.env.KESTRUNE_BENCH_LIMIT_MS ?? 300000);
const WINDOW_LIMIT_MS = LIMIT_MS + 120000;
const LINES = Array.from({ length: 40000 }, (_, i) => SHORT_LINE(i));
const LONG_LINES = Array.from({ length: 100000 }, (_, i) => SHORT_LINE(i));
// Honest paragraphs that the Markdown parser has to read: a link and some emphasis in each.
const MARKED_LINES = [
  ...Array.from({ length: 55000 }, (_, i) => `paragraph ${i} with *a few* words and [a link](https://example.org/${i})`),
  'the last paragraph',
];
// A body with `word` as its last text: a paragraph after it, or, where it ends in footnote
// definitions (drawn last, after every other block), in its last note.
function endingIn(markdown, word) {
  return /\n\[\^[^\]\n]+\]: [^\n]*$/.test(markdown) ? `${markdown} ${word}` : `${markdown}\n\n${word}`;
}

// Shapes of the generated sweep at about 1 MB, each ending in a word of its own to look for:
// those whose parse takes longest (or passes the deadline) first, then every other shape.
const SLOWEST_SHAPES = [
  'labels [a] ',
  'a & b lines, one paragraph',
  'distinct footnote calls',
  'run of [ in a paragraph',
  'run of \\ in a paragraph',
  'quotes nested on one line',
  'lists nested on one line',
  'run of &#1; inside [',
  'run of &a; inside [^',
  'run of ~ inside [^',
  'run of &amp; in a paragraph',
  'run of < after www.a',
  'run of ! inside [',
  'run of ] in a paragraph',
  'run of ] inside [^',
  'run of . after www.a',
  'run of ! after http://a/',
  'run of &a; after www.a',
];
const SWEEP_SHAPES = [...SLOWEST_SHAPES, ...Object.keys(SWEEP).filter((shape) => !SLOWEST_SHAPES.includes(shape))];
const AMPERSAND_LINES = Array.from({ length: 40000 }, (_, i) => `the quick & brown fox ${i}`);
const ALL_POSTS = [
  { title: 'Forty thousand paragraphs', markdown: LINES.join('\n\n'), last: LINES.at(-1) },
  { title: 'One paragraph of forty thousand lines', markdown: LINES.join('\n'), last: LINES.at(-1) },
  { title: 'Forty thousand lines with an ampersand', markdown: AMPERSAND_LINES.join('\n'), last: AMPERSAND_LINES.at(-1) },
  ...[1000, 2000, 4000].map((depth) => ({ title: `A list ${depth} deep on one line`, markdown: `${'- '.repeat(depth)}a`, last: 'a' })),
  { title: 'Sixteen thousand quote marks on one line', markdown: `${'>'.repeat(16000)} a`, last: 'a' },
  { title: 'Four megabytes of paragraphs', markdown: LONG_LINES.join('\n\n'), last: LONG_LINES.at(-1) },
  { title: 'Four megabytes of short lines in one paragraph', markdown: LONG_LINES.join('\n'), last: LONG_LINES.at(-1) },
  {
    title: 'Paragraphs with links and emphasis, 4 MB',
    markdown: MARKED_LINES.join('\n\n'),
    last: 'the last paragraph',
  },
  // Each sweep title ends in the size, so that no title is found inside another (`inside [`
  // inside `inside [^`) when its row is looked for.
  ...SWEEP_SHAPES.map((shape) => ({
    title: `Sweep: ${shape} at 1 MB`,
    markdown: endingIn(SWEEP[shape](1_000_000), 'endword'),
    last: 'endword',
  })),
];
const POSTS = ALL_POSTS.filter((post) => filter.test(post.title));
const WINDOW_POSTS = POSTS.filter((post) => windowFilter.test(post.title));

// What each post's runs reported, by where they ran: its table cells.
const results = new Map(POSTS.map((post) => [post.title, { chromium: [], window: [] }]));
// `taskMs`: the page thread's longest task in processor time, where it was measured.
function cellOf(report, taskMs) {
  const found = /: header (-|\d+ ms), body (.+?), longest frame gap (\d+) ms/.exec(report);
  if (!found) return report;
  const header = found[1].replace(' ms', '');
  const body = found[2].replace(/^(\d+) ms \(as plain text\)$/, '$1 T').replace(/^(\d+) ms$/, '$1');
  const task = taskMs === undefined ? '' : ` / ${Math.round(taskMs)}`;
  return `${header} / ${body} / ${found[3]}${task} (${os.loadavg()[0].toFixed(1)})`;
}
function record(post, where, report, taskMs) {
  results.get(post.title)[where].push(cellOf(report, taskMs));
  console.log(`  ${report}`);
}
function writeTable() {
  if (!tableFile) return;
  const rows = [...results].map(([title, { chromium, window }]) => `| ${title.replaceAll('|', '\\|')} | ${chromium.join('; ') || '-'} | ${window.join('; ') || '-'} |`);
  const head = '| post | Chromium | desktop window |\n|---|---|---|';
  writeFileSync(tableFile, `header / body / longest frame gap in ms (T: shown as text), load average in brackets\n\n${head}\n${rows.join('\n')}\n`);
}
// The page's report, and the spans without a frame that it lists at its end (with the time
// of the click, both in milliseconds since the epoch).
function withoutGaps(report) {
  const at = report.lastIndexOf(' gaps {');
  return at < 0 ? { text: report, gaps: { clicked: 0, spans: [] } } : { text: report.slice(0, at), gaps: JSON.parse(report.slice(at + 6)) };
}

// The desktop window's report, with the page thread's processor time in its spans without a
// frame: in the longest, and the most in any (and when, after the click).
function withThreadTime(report, thread) {
  const { text, gaps } = withoutGaps(report);
  if (!thread.found()) return { text: `${text}; the page's thread was not found` };
  const spans = gaps.spans.map(([from, to]) => ({ from, wall: to - from, thread: thread.threadMsBetween(from, to) }));
  const longest = spans.reduce((a, b) => (b.wall > a.wall ? b : a), { wall: 0, thread: 0 });
  const busiest = spans.reduce((a, b) => (b.thread > a.thread ? b : a), { from: gaps.clicked, wall: 0, thread: 0 });
  const round = Math.round;
  return {
    text:
      `${text}; page thread (from /proc): in the longest gap ${round(longest.thread)} of ${round(longest.wall)} ms, ` +
      `between two frames at most ${round(busiest.thread)} ms (in ${round(busiest.wall)} ms, at ${round(busiest.from - gaps.clicked)} ms), ` +
      `${spans.length} gaps over 30 ms`,
    threadMs: busiest.thread,
  };
}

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
  try {
    for (let run = 0; run < runs; run++) {
      for (const post of POSTS) {
        const tab = await browser.context.newPage();
        await tab.goto(site.url);
        await tab.evaluate(inPage);
        const endTrace = await startTrace(tab);
        const report = await tab.evaluate(
          ([title, last, limit]) => new Promise((resolve) => window.openLongPost(title, last, limit, resolve)),
          [post.title, post.last, LIMIT_MS],
        );
        const tasks = pageThreadTasks(await endTrace(), 'open-long-post: click', 'open-long-post: done');
        record(post, 'chromium', `${withoutGaps(report).text}; ${describeTasks(tasks)}`, tasks?.longest?.thread);
        writeTable();
        await tab.close();
      }
    }
  } finally {
    await browser.close();
    await delegate.stop();
    await site.close();
  }
}

// The desktop program starts its own delegate, on the prepared data and the same node; one
// start of the program per post.
async function desktopRuns(node, delegateDir) {
  const work = mkdtempSync(path.join(os.tmpdir(), 'kestrune-open-bench-'));
  const script = path.join(work, 'page-script.js');
  try {
    for (let run = 0; run < runs; run++) {
      for (const [index, post] of WINDOW_POSTS.entries()) {
        const home = path.join(work, `home-${run}-${index}`);
        for (const { text, threadMs } of await openInDesktop(node, delegateDir, post, home, script)) record(post, 'window', text, threadMs);
        writeTable();
      }
    }
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
}

async function openInDesktop(node, delegateDir, post, home, script) {
  writeFileSync(script, `${inPage}
window.addEventListener('load', () => window.openLongPost(${JSON.stringify(post.title)}, ${JSON.stringify(post.last)}, ${LIMIT_MS},
  (text) => {
    const send = (line) => window.webkit.messageHandlers.kestruneTest.postMessage(line);
    send(text);
    send('done');
  }));
`);
  let thread = null;
  const reports = await reportsOfWindow({
    buildDir,
    home,
    label: post.title,
    limitMs: WINDOW_LIMIT_MS,
    onStart: (pid) => (thread = watchThread(pid, 'WebKitWebProces')),
    env: {
      KESTRUNE_DATA_DIR_OVERRIDE: delegateDir,
      KESTRUNE_FREENET_WS_URL: node.url,
      KESTRUNE_DEV_PASSPHRASE: PASSPHRASE,
      KESTRUNE_TEST_PAGE_SCRIPT: script,
    },
  });
  thread.stop();
  return reports.map((report) => withThreadTime(report, thread));
}

const delegateDir = tempDir('open-bench');
const node = await new Node().start();
try {
  await publishPosts(node, delegateDir);
  if (process.env.KESTRUNE_BENCH_CHROMIUM === '0') console.log('Chromium: skipped');
  else {
    console.log(`Chromium, page ${distDir}:`);
    await chromiumRuns(node, delegateDir);
  }
  const desktop = path.join(buildDir, 'bin/kestrune');
  if (existsSync(desktop)) {
    console.log(`desktop window, ${desktop}:`);
    await desktopRuns(node, delegateDir);
  } else {
    console.log(`desktop window: ${desktop} is not built, skipped`);
  }
} finally {
  await node.stop();
  removeDir(delegateDir);
}
