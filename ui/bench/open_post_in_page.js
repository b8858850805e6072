// Runs inside the page (Chromium or the desktop window): opens the Latest tab, then each
// post whose title is given, and reports for each the time from the click on its row to
// the post's header on screen and to its last line drawn, as one line of text per post.
// Defines window.openLongPosts(titles, lastLine, report); used by open_long_post.mjs.
window.openLongPosts = async (titles, lastLine, report) => {
  const until = (test) =>
    new Promise((resolve) => {
      const poll = () => (test() ? resolve(performance.now()) : requestAnimationFrame(poll));
      poll();
    });
  const button = (text) => [...document.querySelectorAll('button')].find((b) => b.textContent.includes(text));
  await until(() => button('Latest'));
  button('Latest').click();
  for (const title of titles) {
    await until(() => button(title));
    const clicked = performance.now();
    button(title).click();
    const header = await until(() => [...document.querySelectorAll('h2')].some((h) => h.textContent === title));
    const body = await until(() => document.querySelector('article')?.textContent.includes(lastLine));
    // The frame after the body: the page answers input again.
    const frame = await new Promise((resolve) => requestAnimationFrame(() => resolve(performance.now())));
    report(`${title}: header ${Math.round(header - clicked)} ms, body ${Math.round(body - clicked)} ms, next frame ${Math.round(frame - clicked)} ms`);
    button('Back to feed').click();
  }
  report('done');
};
