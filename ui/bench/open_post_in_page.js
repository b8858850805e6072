// Runs inside the page (Chromium or the desktop window): opens the Latest tab, then the post
// whose title is given, and reports one line of text: the time from the click on its row to
// the post's header on screen, to its body drawn (the body holds `lastText` and "opening…"
// is gone), and the longest time the page's thread went without drawing a frame meanwhile
// (the longest task it ran, give or take a frame); and, to tell where the first frame's time
// goes, how long the click's task ran (the view switch, drawn at once, and its effects), how
// much of it went into starting parse threads, when the first frame after it came, and when
// the body came to the page and had been read by the parse threads. Gives up after `limitMs`.
// Defines window.openLongPost(title, lastText, limitMs, report); used by open_long_post.mjs.
window.openLongPost = async (title, lastText, limitMs, report) => {
  const button = (text) => [...document.querySelectorAll('button')].find((b) => b.textContent.includes(text));
  const untilFound = (test) =>
    new Promise((resolve) => {
      const poll = () => (test() ? resolve() : requestAnimationFrame(poll));
      poll();
    });
  await untilFound(() => button('Latest'));
  button('Latest').click();
  // The list keeps only the rows near the screen: the page is scrolled down until the row
  // is drawn.
  await untilFound(() => button(title) || void window.scrollBy(0, window.innerHeight / 2));

  // The time spent in starting threads, and when the body came to the page (as bytes) and
  // when the last thread had read its share.
  let workerMs = 0;
  let came = null;
  let read = null;
  const PageWorker = window.Worker;
  window.Worker = class TimedWorker extends PageWorker {
    constructor(...args) {
      const start = performance.now();
      super(...args);
      workerMs += performance.now() - start;
      this.addEventListener('message', (event) => {
        if (event.data?.bytes !== undefined) came = performance.now();
        if (event.data?.count !== undefined) read = performance.now();
      });
    }
  };

  const clicked = performance.now();
  let lastFrame = clicked;
  let longestGap = 0;
  // The spans without a frame longer than LONG_GAP_MS, in milliseconds since the epoch: the
  // desktop run reads the page thread's processor time in them from outside.
  const LONG_GAP_MS = 30;
  const gaps = [];
  let header = null;
  let firstFrame = null;
  let clickMs = 0;
  let scriptMs = 0;
  // Reads only the body's last block (a few levels down): the text of the whole body, read
  // every frame while a body is drawn slice by slice, would cost the page more than the body.
  const bodyDrawn = () => {
    const body = document.querySelector('article .max-w-none');
    if (!body) return false;
    let last = body;
    for (let level = 0; level < 3 && last.lastElementChild; level++) last = last.lastElementChild;
    return last.textContent !== 'opening…' && last.textContent.includes(lastText);
  };
  const outcome = await new Promise((resolve) => {
    // The time of the frame callback, not the frame time it is given: that is when the
    // frame was due, which after a long task lies before the task.
    const frame = () => {
      const now = performance.now();
      longestGap = Math.max(longestGap, now - lastFrame);
      if (now - lastFrame > LONG_GAP_MS) gaps.push([lastFrame, now].map((at) => Math.round((performance.timeOrigin + at) * 10) / 10));
      lastFrame = now;
      firstFrame ??= now;
      if (header === null && [...document.querySelectorAll('h2')].some((h) => h.textContent === title)) {
        header = now;
        // The post is read from its top, wherever the list had been scrolled to.
        window.scrollTo(0, 0);
      }
      if (document.getElementById('root').childElementCount === 0) resolve('the page was unmounted');
      else if (bodyDrawn()) resolve(null);
      else if (now - clicked > limitMs) resolve(`not drawn after ${Math.round(limitMs / 1000)} s`);
      else requestAnimationFrame(frame);
    };
    const row = button(title);
    requestAnimationFrame(frame);
    // Marks for a trace of the page thread (open_long_post.mjs reads its tasks in between).
    performance.mark('open-long-post: click');
    row.click();
    // The page's own script for the click (the view switch and its effects) runs in
    // microtasks queued by the click; a chain of them long enough ends after it.
    let chain = Promise.resolve();
    for (let hop = 0; hop < 50; hop++) chain = chain.then(() => {});
    chain.then(() => (scriptMs = performance.now() - clicked));
    // The task ends after the updates that the click queued have been drawn into the document.
    const channel = new MessageChannel();
    channel.port1.onmessage = () => (clickMs = performance.now() - clicked);
    channel.port2.postMessage(null);
  });
  performance.mark('open-long-post: done');
  const ms = (value) => (value === null ? '-' : `${Math.round(value - clicked)} ms`);
  const plain = document.querySelector('article .max-w-none pre') ? ' (as plain text)' : '';
  report(
    `${title}: header ${ms(header)}, body ${outcome ?? ms(lastFrame) + plain}, longest frame gap ${Math.round(longestGap)} ms` +
      ` (click script ${Math.round(scriptMs)} ms, task ${Math.round(clickMs)} ms, ${navigator.hardwareConcurrency} processors, threads started in ${Math.round(workerMs)} ms,` +
      ` first frame ${ms(firstFrame)}, body came ${ms(came)}, read ${ms(read)}) gaps ${JSON.stringify({ clicked: performance.timeOrigin + clicked, spans: gaps })}`,
  );
};
