// Time from page load to the first feed on screen with 1,000 posts in the Latest feed.
// The delegate service is stood in for by answers given inside the browser's WebSocket
// route, so the figure is the page's own work: one request round trip per call, no network.
//
//   node bench/first-feed.mjs [dist-dir] [runs]
import path from 'node:path';
import { launchChromium, servePage } from '../e2e/lib/browser.mjs';
import { POSTS, answers, latestFeed } from './feed_answers.mjs';

const distDir = path.resolve(process.argv[2] ?? 'dist');
const runs = Number(process.argv[3] ?? 5);
function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

const page = await servePage(distDir);
const browser = await launchChromium();
const frameTimes = [];
const latestTimes = [];
try {
  for (let run = 0; run < runs; run++) {
    const tab = await browser.context.newPage();
    await tab.routeWebSocket('ws://127.0.0.1:47021/', (socket) => {
      socket.onMessage((text) => {
        const { id, op } = JSON.parse(text);
        socket.send(JSON.stringify({ id, result: answers[op] ?? null }));
      });
    });
    // The page starts on Home: a script in the page chooses Latest the moment its button
    // exists and notes the time when the feed's first post is in the document (the page
    // draws the cards near the screen in one go, and only those).
    await tab.addInitScript((first) => {
      const observer = new MutationObserver(() => {
        const latest = [...document.querySelectorAll('nav button')].find((b) => b.textContent === 'Latest');
        if (latest && !window.__latestChosen) {
          window.__latestChosen = performance.now();
          latest.click();
        }
        if (document.body.textContent.includes(first)) {
          window.__feedShown = performance.now();
          observer.disconnect();
        }
      });
      document.addEventListener('DOMContentLoaded', () => observer.observe(document.body, { childList: true, subtree: true }));
    }, latestFeed[0].title);
    await tab.goto(page.url);
    await tab.waitForFunction(() => window.__feedShown !== undefined);
    const marks = await tab.evaluate(() => ({
      frame: window.__latestChosen,
      feed: window.__feedShown,
    }));
    frameTimes.push(marks.frame);
    latestTimes.push(marks.feed);
    await tab.close();
  }
} finally {
  await browser.close();
  await page.close();
}

console.log(`page load to the frame (Latest chosen): median ${median(frameTimes).toFixed(0)} ms over ${runs} runs`);
console.log(`page load to ${POSTS} Latest posts on screen: median ${median(latestTimes).toFixed(0)} ms over ${runs} runs (${latestTimes.map((t) => t.toFixed(0)).join(', ')})`);
