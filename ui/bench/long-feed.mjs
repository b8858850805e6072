// Long feeds in the page: Latest at several lengths, then Home and a publisher's page. A
// stand-in for the delegate service answers on the page's port (the browser's own WebSocket
// route would add seconds of its own for a reply of tens of MB), so run it where that port
// is free, for instance in a network namespace of its own:
//
//   unshare -n bash -c 'ip link set lo up; node bench/long-feed.mjs [dist-dir] [sizes] [others-size]'
//
// sizes defaults to 1000,30000,90000 posts of Latest, others-size to 30000. For each it
// prints the time from the feed's reply reaching the page to the first frame painted with
// its cards, the longest main-thread task from the click on (tasks under 50 ms are not
// reported by the browser), the cards and elements in the document, and the frame times of
// a steady scroll through the list and of a jump to its middle; and, as the floor that the
// reply's size sets for any page, what receiving and parsing the same reply costs a page
// with nothing else to do.
import path from 'node:path';
import { WebSocketServer } from 'ws';
import { launchChromium, servePage } from '../e2e/lib/browser.mjs';
import { answers, feedOf } from './feed_answers.mjs';

const distDir = path.resolve(process.argv[2] ?? 'dist');
const sizes = (process.argv[3] ?? '1000,30000,90000').split(',').map(Number);
const othersSize = Number(process.argv[4] ?? 30000);
const SCROLL_FRAMES = 600;
const SCROLL_STEP_PX = 40;
const LONG = 600000;

// Everything the page measures is taken in the page: a listener on every socket notes when a
// large frame arrives (before the page's own handler reads it), and long tasks are collected
// from the start.
function instrument() {
  window.__longTasks = [];
  new PerformanceObserver((list) => window.__longTasks.push(...list.getEntries())).observe({ type: 'longtask', buffered: true });
  const Native = window.WebSocket;
  window.WebSocket = class extends Native {
    constructor(...args) {
      super(...args);
      this.addEventListener('message', (event) => {
        if (typeof event.data === 'string' && event.data.length > 100000) window.__bigFrameAt = performance.now();
      });
    }
  };
}

// Runs `start` in the page (a click; none when the view loads by itself) and waits for the
// first frame painted once `ready` (an expression: the view's heading and a card) holds.
async function timeToCards(tab, start, ready) {
  await tab.evaluate(({ startSource, readySource }) => {
    window.__startedAt = startSource ? performance.now() : 0;
    window.__drawnAt = undefined;
    if (startSource) window.__bigFrameAt = undefined;
    const isReady = new Function(`return ${readySource}`);
    const painted = () => requestAnimationFrame(() => setTimeout(() => { window.__drawnAt = performance.now(); }, 0));
    if (startSource) new Function(startSource)();
    const observer = new MutationObserver(() => {
      if (!isReady()) return;
      observer.disconnect();
      painted();
    });
    observer.observe(document.body, { childList: true, subtree: true });
    if (isReady()) {
      observer.disconnect();
      painted();
    }
  }, { startSource: start, readySource: ready });
  await tab.waitForFunction(() => window.__drawnAt !== undefined, null, { timeout: LONG, polling: 100 });
  return tab.evaluate(() => {
    const since = window.__startedAt;
    const longest = Math.max(0, ...window.__longTasks.filter((task) => task.startTime >= since).map((task) => task.duration));
    return {
      fromReply: window.__bigFrameAt === undefined ? NaN : window.__drawnAt - window.__bigFrameAt,
      fromStart: window.__drawnAt - since,
      longestTask: longest,
      cards: document.querySelectorAll('main li:not([aria-hidden])').length,
      elements: document.getElementsByTagName('*').length,
      heapMB: performance.memory ? performance.memory.usedJSHeapSize / 1048576 : NaN,
    };
  });
}

const headed = (selector, text) =>
  `[...document.querySelectorAll('main ${selector}')].some((h) => ${text ? `h.textContent === '${text}'` : 'true'}) && document.querySelector('main li button') !== null`;

// Frame times of a scroll driven one step per frame, the way a wheel or a held arrow key
// moves the page, then of a jump to the middle of the list.
function scrollFrames(tab) {
  return tab.evaluate(
    ({ frames, step }) =>
      new Promise((resolve) => {
        window.scrollTo(0, 0);
        const times = [];
        let maxCards = 0;
        let last = null;
        const tick = (now) => {
          if (last !== null) times.push(now - last);
          last = now;
          maxCards = Math.max(maxCards, document.querySelectorAll('main li:not([aria-hidden])').length);
          if (times.length === frames) {
            const jumpStart = performance.now();
            window.scrollTo(0, document.documentElement.scrollHeight / 2);
            requestAnimationFrame(() =>
              requestAnimationFrame((after) => {
                resolve({ times, maxCards, jump: after - jumpStart, scrolled: window.scrollY });
              }),
            );
            return;
          }
          window.scrollBy(0, step);
          requestAnimationFrame(tick);
        };
        requestAnimationFrame(tick);
      }),
    { frames: SCROLL_FRAMES, step: SCROLL_STEP_PX },
  );
}

function frameSummary({ times, maxCards, jump }) {
  const sorted = [...times].sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  const late = times.filter((t) => t > 25).length;
  return (
    `scroll ${times.length} frames of ${SCROLL_STEP_PX} px: median ${at(0.5).toFixed(1)} ms, p95 ${at(0.95).toFixed(1)} ms, ` +
    `max ${sorted[sorted.length - 1].toFixed(1)} ms, ${late} over 25 ms; at most ${maxCards} cards; ` +
    `jump to the middle: ${jump.toFixed(0)} ms to its second frame`
  );
}

function openSummary(label, figures) {
  const task = figures.longestTask > 0 ? `${figures.longestTask.toFixed(0)} ms` : 'none of 50 ms or more';
  return (
    `${label}: drawn ${figures.fromReply.toFixed(0)} ms after its reply arrived (${figures.fromStart.toFixed(0)} ms after the click or the page's start), ` +
    `longest task ${task}, ${figures.cards} cards and ${figures.elements} elements in the document, JS heap ${figures.heapMB.toFixed(0)} MB`
  );
}

// The floor any page pays for the same reply: a page without script of its own that asks for
// the feed, parses the reply and does nothing with it.
async function replyAlone(browser, page, op) {
  const tab = await browser.context.newPage();
  // A file of the page's own origin rather than a blank one, which may not reach the loopback.
  await tab.goto(`${page.origin}/logo.png`);
  const figures = await tab.evaluate(
    (operation) =>
      new Promise((resolve) => {
        const tasks = [];
        new PerformanceObserver((list) => tasks.push(...list.getEntries())).observe({ type: 'longtask' });
        const socket = new WebSocket('ws://127.0.0.1:47021');
        socket.onopen = () => socket.send(JSON.stringify({ id: 'floor', op: operation }));
        socket.onmessage = (event) => {
          const arrived = performance.now();
          JSON.parse(event.data);
          const parsed = performance.now();
          requestAnimationFrame(() =>
            setTimeout(() => {
              const framed = performance.now();
              // Long tasks are reported after they end: give the last one a moment.
              setTimeout(() => {
                socket.close();
                resolve({ parse: parsed - arrived, frame: framed - arrived, longestTask: Math.max(0, ...tasks.map((task) => task.duration)) });
              }, 200);
            }, 0),
          );
        };
      }),
    op,
  );
  await tab.close();
  return `the reply alone, on a page that only parses it: parsed in ${figures.parse.toFixed(0)} ms, next frame ${figures.frame.toFixed(0)} ms after it arrived, longest task ${figures.longestTask > 0 ? `${figures.longestTask.toFixed(0)} ms` : 'none of 50 ms or more'}`;
}

let replies = {};
const service = new WebSocketServer({ host: '127.0.0.1', port: 47021 });
service.on('connection', (socket) => {
  socket.on('message', (text) => {
    const { id, op } = JSON.parse(text);
    socket.send(`{"id":${JSON.stringify(id)},"result":${replies[op] ?? 'null'}}`);
  });
});
await new Promise((resolve, reject) => {
  service.once('listening', resolve);
  service.once('error', reject);
});

async function openTab(browser, page, feeds) {
  replies = Object.fromEntries(Object.entries({ ...answers, ...feeds }).map(([op, result]) => [op, JSON.stringify(result)]));
  const tab = await browser.context.newPage();
  await tab.addInitScript(instrument);
  await tab.goto(page.url);
  return tab;
}

const clickNav = (name) => `[...document.querySelectorAll('nav button')].find((b) => b.textContent === '${name}').click()`;

const page = await servePage(distDir);
const browser = await launchChromium();
try {
  for (const size of sizes) {
    const tab = await openTab(browser, page, { get_latest_feed: feedOf(size) });
    await tab.getByRole('navigation').getByRole('button', { name: 'Latest' }).waitFor({ timeout: LONG });
    const figures = await timeToCards(tab, clickNav('Latest'), headed('h1', 'Latest'));
    console.log(openSummary(`Latest, ${size} posts`, figures));
    console.log(`  ${frameSummary(await scrollFrames(tab))}`);
    await tab.close();
    console.log(`  ${await replyAlone(browser, page, 'get_latest_feed')}`);
  }

  const feed = feedOf(othersSize);
  const profile = {
    author_pubkey: feed[0].author_pubkey,
    display_name: feed[0].author_display_name,
    bio: '',
    avatar_freenet_key: null,
    is_own: false,
    is_following: true,
    posts: feed.map((item) => ({ ...item, author_pubkey: feed[0].author_pubkey, author_display_name: feed[0].author_display_name })),
  };
  const tab = await openTab(browser, page, { get_following_feed: feed, get_publisher_profile: profile });
  // Home is the first view: it asks for its feed as soon as the identity is known.
  const home = await timeToCards(tab, null, headed('h1', 'Home'));
  console.log(openSummary(`Home, ${othersSize} posts`, home));
  const publisherPage = await timeToCards(tab, `document.querySelector('main li button').click()`, headed('h2'));
  console.log(openSummary(`Publisher's page, ${othersSize} posts`, publisherPage));
  console.log(`  ${frameSummary(await scrollFrames(tab))}`);
  await tab.close();
} finally {
  await browser.close();
  await page.close();
  await new Promise((resolve) => service.close(resolve));
}
