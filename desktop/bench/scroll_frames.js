// Run in the desktop program's page by the benchmark (through the test builds' page-script
// hook): opens the Latest feed, waits for its first post, then scrolls the feed 100 pixels per
// animation frame, for 600 frames or to its end, and reports the time between frames.
window.addEventListener('load', async () => {
  const report = (text) => window.webkit.messageHandlers.kestruneTest.postMessage(text);
  const until = (test) =>
    new Promise((resolve) => {
      const poll = () => (test() ? resolve() : setTimeout(poll, 50));
      poll();
    });
  const latestButton = () => [...document.querySelectorAll('nav button')].find((b) => b.textContent === 'Latest');
  await until(latestButton);
  latestButton().click();
  await until(() => document.body.textContent.includes('Field notes number 0:'));
  await new Promise((resolve) => setTimeout(resolve, 1000));

  // The element that scrolls the feed: the tallest scrollable one.
  const scrollable = [...document.querySelectorAll('*')].filter(
    (e) => e.scrollHeight > e.clientHeight + 200 && /(auto|scroll)/.test(getComputedStyle(e).overflowY),
  );
  scrollable.sort((a, b) => b.scrollHeight - a.scrollHeight);
  const scroller = scrollable[0] ?? document.scrollingElement;

  const deltas = [];
  let last;
  await new Promise((resolve) => {
    const frame = (time) => {
      if (last !== undefined) deltas.push(time - last);
      last = time;
      const before = scroller.scrollTop;
      scroller.scrollTop = before + 100;
      if (scroller.scrollTop === before || deltas.length >= 600) resolve();
      else requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
  });
  const sorted = [...deltas].sort((a, b) => a - b);
  const at = (share) => sorted[Math.min(sorted.length - 1, Math.floor(share * sorted.length))];
  report(
    `frames ${deltas.length} over ${scroller.scrollHeight} px: median ${at(0.5).toFixed(1)} ms, ` +
      `95th percentile ${at(0.95).toFixed(1)} ms, longest ${sorted[sorted.length - 1].toFixed(1)} ms, ` +
      `longer than 25 ms: ${deltas.filter((d) => d > 25).length}`,
  );
});
