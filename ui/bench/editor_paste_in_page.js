// Runs inside the desktop window: opens the Draft tab, lets it settle, pastes `bytes` of
// Markdown into the body field and then types ten characters at its end, and reports one
// line of text: for an idle second, the paste and the typing, the longest time the
// page's thread went without drawing a frame (the longest task, give or take a frame; the
// idle second shows the floor the machine's load sets); the time the handlers of the paste
// held the thread, what ran in the paste's longest gap (the timer callbacks: pieces taken in,
// the final insertion; the frame callbacks: the editor measuring; the engine's remainder)
// and its longest timer and frame callbacks. The paste is a paste event carrying the text,
// as the window's clipboard would hand it; the keystrokes are the editing command that a
// typed character runs. Each of the three steps is also timed in processor time by the
// harness, between the lines it is given to `say` (desktop_window.mjs). Defines
// window.editorPaste(bytes, report, say); used by editor-paste.mjs.
window.editorPaste = async (bytes, report, say) => {
  const button = (text) => [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === text);
  const nextFrame = () => new Promise((resolve) => requestAnimationFrame(() => resolve(performance.now())));
  const untilFound = async (find) => {
    while (!find()) await nextFrame();
    return find();
  };
  const paragraph =
    '## Gauge readings\n\nThe **upstream** station read 2.41 m at dawn, the *harbour* 1.9 m; see [the table](https://example.org/t).\n\n- one\n- two\n\n';
  const text = paragraph.repeat(Math.ceil(bytes / paragraph.length)).slice(0, bytes);

  // The harness reads the window's processor times when each line reaches it: the step waits
  // a moment after the first.
  async function processorTimeOf(name, step) {
    say(`processor time from ${name}`);
    await new Promise((resolve) => setTimeout(resolve, 300));
    const result = await step();
    say(`processor time to ${name}`);
    return result;
  }

  // The longest gap between two frame callbacks from the start of `step` until a second
  // after it; the time of the callback, not the frame time it is given (that is when the
  // frame was due, which after a long task lies before the task).
  async function frameGapDuring(step) {
    let last = await nextFrame();
    let longest = { length: 0, from: last, to: last };
    let running = true;
    const watch = () => {
      const now = performance.now();
      if (now - last > longest.length) longest = { length: now - last, from: last, to: now };
      last = now;
      if (running) requestAnimationFrame(watch);
    };
    requestAnimationFrame(watch);
    const held = await step();
    await new Promise((resolve) => setTimeout(resolve, 1000));
    running = false;
    // A step that holds the thread past the wait has drawn no frame yet: the gap runs to
    // the next one.
    const now = await nextFrame();
    if (now - last > longest.length) longest = { length: now - last, from: last, to: now };
    return { gap: longest, held };
  }

  // What ran within the longest frame gap of `step`: the timer callbacks (the paste's pieces
  // and its final insertion) and the frame callbacks (the editor measuring what it drew), each
  // timed; the rest of the gap is the engine's own (style, layout, painting, collection).
  async function breakdownDuring(step) {
    const { setTimeout: setTimer, requestAnimationFrame: requestFrame } = window;
    const ran = [];
    const timed = (kind, callback) => (...args) => {
      const start = performance.now();
      try {
        return callback(...args);
      } finally {
        ran.push({ kind, start, end: performance.now() });
      }
    };
    window.setTimeout = (callback, ...rest) => setTimer(typeof callback === 'function' ? timed('timer', callback) : callback, ...rest);
    window.requestAnimationFrame = (callback) => requestFrame(timed('frame', callback));
    try {
      const result = await step();
      const { from, to } = result.gap;
      const within = ran.filter((r) => r.start >= from && r.end <= to);
      const sum = (kind) => within.filter((r) => r.kind === kind).reduce((total, r) => total + r.end - r.start, 0);
      const timers = within.filter((r) => r.kind === 'timer').map((r) => (r.end - r.start).toFixed(0));
      const longest = (kind) => Math.max(0, ...ran.filter((r) => r.kind === kind).map((r) => r.end - r.start));
      return {
        ...result,
        timers,
        timer: sum('timer'),
        frame: sum('frame'),
        rest: to - from - sum('timer') - sum('frame'),
        longestTimer: longest('timer'),
        longestFrame: longest('frame'),
      };
    } finally {
      window.setTimeout = setTimer;
      window.requestAnimationFrame = requestFrame;
    }
  }

  await untilFound(() => button('Draft')).then((draft) => draft.click());
  const field = await untilFound(() => document.querySelector('.cm-content'));
  field.focus();
  // For about five seconds after the page's layout changes (here: the tab opened), WebKitGTK
  // animates its overlay scroll bars and repaints them on every frame, which would count
  // towards the idle second and the paste alike.
  await new Promise((resolve) => setTimeout(resolve, 6000));
  await nextFrame();
  // The floor this machine sets: the longest frame gap in a second when nothing happens.
  const idle = await processorTimeOf('the idle second', () => frameGapDuring(async () => 0));
  const paste = await processorTimeOf('the paste', () => breakdownDuring(() => frameGapDuring(async () => {
    const data = new DataTransfer();
    data.setData('text/plain', text);
    const start = performance.now();
    field.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
    return performance.now() - start;
  })));
  const typing = await processorTimeOf('the keystrokes', () => frameGapDuring(async () => {
    let held = 0;
    for (const character of '0123456789') {
      const start = performance.now();
      document.execCommand('insertText', false, character);
      held = Math.max(held, performance.now() - start);
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
    return held;
  }));
  await new Promise((resolve) => setTimeout(resolve, 200));
  // The editor's own state, read only to check that the paste and the typing arrived.
  const length = field.cmTile?.root?.view?.state.doc.length ?? 'unknown';
  report(
    `idle: longest frame gap ${idle.gap.length.toFixed(0)} ms; paste of ${bytes} characters: longest frame gap ${paste.gap.length.toFixed(0)} ms (paste handlers ${paste.held.toFixed(0)} ms; ` +
      `in the gap: timers ${paste.timer.toFixed(0)} ms [${paste.timers.join(', ')}], frame callbacks ${paste.frame.toFixed(0)} ms, ` +
      `the engine ${paste.rest.toFixed(0)} ms; longest timer callback ${paste.longestTimer.toFixed(0)} ms, longest frame callback ${paste.longestFrame.toFixed(0)} ms); 10 keystrokes: longest frame gap ${typing.gap.length.toFixed(0)} ms (longest keystroke ${typing.held.toFixed(0)} ms); body now ${length} characters`,
  );
};
