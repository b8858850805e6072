// The worker's code is inlined into the page script (started from a blob address), so the
// page still ships as its five files.
import ParseWorker from './postBodyParse.worker.js?worker&inline';
import { createPostBodyJob, rebuildTree } from './postBodyTree.js';

// A parse that has not finished by then ends its worker: whatever the body holds, it costs
// its reader at most this long, and the body is shown as its text instead.
export const PARSE_DEADLINE_MS = 10_000;

function settle(answer) {
  return answer.nodes === undefined ? answer : { slice: answer.slice, tree: rebuildTree(answer.nodes) };
}

// A page that cannot start a worker reads the body itself, once the browser has painted
// what is on screen now (the post's header): a frame callback runs just before the next
// paint, and a task queued from it runs after that paint. Slices are answered the same way.
function jobHere(markdown, onAnswer) {
  const answer = createPostBodyJob();
  const frames = new Set();
  const timers = new Set();
  const later = (message) => {
    const frame = requestAnimationFrame(() => {
      frames.delete(frame);
      const timer = setTimeout(() => {
        timers.delete(timer);
        onAnswer(settle(answer(message)));
      }, 0);
      timers.add(timer);
    });
    frames.add(frame);
  };
  later({ markdown });
  return {
    askSlice: (index) => later({ slice: index }),
    stop: () => {
      frames.forEach(cancelAnimationFrame);
      timers.forEach(clearTimeout);
    },
  };
}

// Reads a post body on a thread of its own: the page stays responsive however long the
// parse takes, and the parse ends at the deadline. onAnswer gets { count } once the body is
// read, then { slice, tree } for each slice asked for with askSlice(index); or { error } or
// { tooComplex: true }, after which nothing more comes. stop() ends the job (and the thread
// with it) when nobody waits for the body any more.
export function startPostBodyParse(markdown, onAnswer) {
  let worker;
  try {
    worker = new ParseWorker();
  } catch {
    return jobHere(markdown, onAnswer);
  }
  let here = null;
  let deadline = null;
  let asked = null;
  const stop = () => {
    clearTimeout(deadline);
    worker.onmessage = null;
    worker.onerror = null;
    worker.onmessageerror = null;
    worker.terminate();
  };
  const fail = (answer) => {
    stop();
    onAnswer(answer);
  };
  worker.onmessage = (event) => {
    const answer = event.data;
    if (answer?.error !== undefined) return fail({ error: answer.error });
    if (answer?.count !== undefined) clearTimeout(deadline);
    return onAnswer(settle(answer));
  };
  // The worker could not run its code, or its answer could not be taken over: read the
  // body here instead, from the start, and answer the slice still awaited.
  worker.onerror = (event) => {
    event.preventDefault();
    stop();
    here = jobHere(markdown, onAnswer);
    if (asked !== null) here.askSlice(asked);
  };
  worker.onmessageerror = worker.onerror;
  deadline = setTimeout(() => fail({ tooComplex: true }), PARSE_DEADLINE_MS);
  worker.postMessage({ markdown });
  return {
    askSlice: (index) => {
      asked = index;
      if (here) here.askSlice(index);
      else worker.postMessage({ slice: index });
    },
    stop: () => {
      stop();
      here?.stop();
    },
  };
}
