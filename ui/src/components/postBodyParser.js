// The worker's code is inlined into the page script (started from a blob address), so the
// page still ships as its five files.
import ParseWorker from './postBodyParse.worker.js?worker&inline';
import { delegateClient } from '../lib/delegateClient.js';
import { errorText } from '../lib/errorText.js';
import { fetchPostBodyWith } from './postBodyFetch.js';
import { rebuildTree } from './postBodyTree.js';

// A parse that has not finished by then ends its worker: whatever the body holds, it costs
// its reader at most this long, and the body is shown as its text instead.
export const PARSE_DEADLINE_MS = 10_000;

// Without a thread of its own a parse cannot be ended at a deadline, so a page that cannot
// start one shows the body as its text; it reads the body through its own client.
function readHere(body, onAnswer, client) {
  let stopped = false;
  const text = body.markdown !== undefined ? Promise.resolve(body.markdown) : fetchPostBodyWith(client, body.fetch);
  text.then(
    (markdown) => {
      if (stopped) return;
      if (body.markdown === undefined) onAnswer({ text: () => markdown });
      onAnswer({ error: 'no thread to format the body on' });
    },
    (failure) => {
      if (!stopped) onAnswer({ failed: errorText(failure) });
    },
  );
  return {
    askSlice: () => {},
    stop: () => {
      stopped = true;
    },
  };
}

// The text of a body handed over as UTF-8: a body that is drawn formatted is never read as
// text, and one shown as its text is decoded once.
function decodedWhenRead(bytes) {
  let text;
  return () => (text ??= new TextDecoder().decode(bytes));
}

// Reads a post body on a thread of its own: the page stays responsive however long the
// body takes to come and to parse, and the parse ends at the deadline. `body` is
// `{ markdown }`, or `{ fetch: request }` for the service's request for the post, which the
// thread sends on its own connection. onAnswer gets `{ text }` once a fetched body has come
// (a function that returns the body's text: it is decoded the first time it is asked for),
// `{ count }` once the body is read, then `{ slice, tree }` for each slice asked for with
// askSlice(index); or `{ failed }` (the body could not be had, with the reason), `{ error }`
// (it could not be formatted) or `{ tooComplex: true }`, after which nothing more comes.
// stop() ends the job (and the thread with it) when nobody waits for the body any more.
export function startPostBodyParse(body, onAnswer, client = delegateClient) {
  let worker;
  try {
    worker = new ParseWorker();
  } catch {
    return readHere(body, onAnswer, client);
  }
  let text = body.markdown === undefined ? undefined : () => body.markdown;
  let here = null;
  let deadline = null;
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
  // The parse starts once the body is on the thread.
  const startDeadline = () => {
    deadline = setTimeout(() => fail({ tooComplex: true }), PARSE_DEADLINE_MS);
  };
  worker.onmessage = (event) => {
    const answer = event.data;
    if (typeof answer?.bytes?.byteLength === 'number') {
      text = decodedWhenRead(answer.bytes);
      onAnswer({ text });
      return startDeadline();
    }
    if (answer?.failed !== undefined) return fail({ failed: String(answer.failed) });
    if (answer?.error !== undefined) return fail({ error: answer.error });
    if (answer?.count !== undefined) {
      clearTimeout(deadline);
      return onAnswer(answer);
    }
    if (answer?.nodes !== undefined) return onAnswer({ slice: answer.slice, tree: rebuildTree(answer.nodes) });
    return fail({ error: 'the parse thread gave an answer that cannot be read' });
  };
  // The worker could not run its code, or its answer could not be taken over: the body is
  // shown as its text, read here if it had not come yet.
  worker.onerror = (event) => {
    event.preventDefault();
    stop();
    here = readHere(text !== undefined ? { markdown: text() } : body, onAnswer, client);
  };
  worker.onmessageerror = worker.onerror;
  if (text !== undefined) startDeadline();
  worker.postMessage(body);
  return {
    askSlice: (index) => {
      if (!here) worker.postMessage({ slice: index });
    },
    stop: () => {
      stop();
      here?.stop();
    },
  };
}
