// The worker's code is inlined into the page script (started from a blob address), so the
// page still ships as its five files.
import ParseWorker from './postBodyParse.worker.js?worker&inline';
import { answerParse, rebuildTree } from './postBodyTree.js';

// A parse that has not finished by then ends its worker: whatever the body holds, it costs
// its reader at most this long, and the body is shown as its text instead.
export const PARSE_DEADLINE_MS = 10_000;

function settle(answer) {
  return answer.error === undefined ? { tree: rebuildTree(answer.nodes) } : { error: answer.error };
}

// A page that cannot start a worker reads the body itself, once the browser has painted
// what is on screen now (the post's header): a frame callback runs just before the next
// paint, and a task queued from it runs after that paint.
function parseHere(markdown, onDone) {
  let timer;
  const frame = requestAnimationFrame(() => {
    timer = setTimeout(() => onDone(settle(answerParse(markdown))), 0);
  });
  return () => {
    cancelAnimationFrame(frame);
    clearTimeout(timer);
  };
}

// Reads a post body on a thread of its own: the page stays responsive however long the
// parse takes, and the parse ends at the deadline. onDone gets { tree }, { error } or
// { tooComplex: true } once; the returned function ends the job (and the thread with it)
// when nobody waits for the body any more.
export function startPostBodyParse(markdown, onDone) {
  let worker;
  try {
    worker = new ParseWorker();
  } catch {
    return parseHere(markdown, onDone);
  }
  let cancelHere = null;
  const stop = () => {
    clearTimeout(deadline);
    worker.onmessage = null;
    worker.onerror = null;
    worker.onmessageerror = null;
    worker.terminate();
  };
  worker.onmessage = (event) => {
    stop();
    onDone(settle(event.data));
  };
  // The worker could not run its code, or its answer could not be taken over: read the
  // body here instead.
  worker.onerror = (event) => {
    event.preventDefault();
    stop();
    cancelHere = parseHere(markdown, onDone);
  };
  worker.onmessageerror = worker.onerror;
  const deadline = setTimeout(() => {
    stop();
    onDone({ tooComplex: true });
  }, PARSE_DEADLINE_MS);
  worker.postMessage(markdown);
  return () => {
    stop();
    cancelHere?.();
  };
}
