// The worker's code is inlined into the page script (started from a blob address), so the
// page still ships as its five files.
import ParseWorker from './postBodyParse.worker.js?worker&inline';
import { delegateClient } from '../lib/delegateClient.js';
import { errorText } from '../lib/errorText.js';
import { fetchPostBodyWith } from './postBodyFetch.js';
import { rebuildTree } from './postBodyTree.js';

// A parse that has not finished by its deadline ends its threads: whatever the body holds, it
// costs its reader at most that long, and the body is shown as its text instead. A body of up
// to a mebibyte has PARSE_DEADLINE_MS; a longer one that much more for each further
// mebibyte: the parser reads honest Markdown with links and emphasis in every paragraph at
// about 0.2 MB/s a thread on a busy machine, so a fixed deadline would show every long such
// post as text, while a deadline in proportion to the body still bounds every body's cost
// in its size (55 s for the service's largest, 16 MiB), as fetching and drawing it are.
export const PARSE_DEADLINE_MS = 10_000;
export const DEADLINE_MS_PER_MIB = 3_000;
const MIB = 1024 * 1024;
export const deadlineFor = (length) => PARSE_DEADLINE_MS + DEADLINE_MS_PER_MIB * Math.max(0, Math.ceil(length / MIB) - 1);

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

// How many threads may read one body at once: a long body is read in shares (cut where a
// test of its text proves the shares read as the whole), while the page's own thread mostly
// waits.
const THREADS = Math.max(1, Math.min(4, globalThis.navigator?.hardwareConcurrency ?? 1));

// Reads a post body on threads of its own: the page stays responsive however long the
// body takes to come and to parse, and the parse ends at the deadline. `body` is
// `{ markdown }`, or `{ fetch: request }` for the service's request for the post, which the
// first thread sends on its own connection; a long body is read in shares on up to
// `threads` threads. onAnswer gets `{ text }` once a fetched body has come
// (a function that returns the body's text: it is decoded the first time it is asked for),
// `{ count }` once the body is read, then `{ slice, tree, cost }` for each slice asked for with
// askSlice(index); or `{ failed }` (the body could not be had, with the reason), `{ error }`
// (it could not be formatted) or `{ tooComplex: true }`, after which nothing more comes.
// stop() ends the job (and the threads with it) when nobody waits for the body any more.
export function startPostBodyParse(body, onAnswer, client = delegateClient, threads = THREADS) {
  let first;
  try {
    first = new ParseWorker();
  } catch {
    return readHere(body, onAnswer, client);
  }
  const workers = [first];
  // The number of slices of each thread's share, in the order of the body, once answered.
  const counts = [undefined];
  let text = body.markdown === undefined ? undefined : () => body.markdown;
  let here = null;
  let deadline = null;
  let stopped = false;
  const stop = () => {
    stopped = true;
    clearTimeout(deadline);
    for (const worker of workers) {
      worker.onmessage = null;
      worker.onerror = null;
      worker.onmessageerror = null;
      worker.terminate();
    }
  };
  const fail = (answer) => {
    stop();
    onAnswer(answer);
  };
  // The parse starts once the body is on the thread.
  const startDeadline = (length) => {
    deadline = setTimeout(() => fail({ tooComplex: true }), deadlineFor(length));
  };
  // The first slice of each share: its index among the body's.
  const firstSliceOf = (share) => counts.slice(0, share).reduce((sum, count) => sum + count, 0);
  // A thread could not run its code, or its answer could not be taken over: the body is
  // shown as its text, read here if it had not come yet.
  const unreadable = (event) => {
    event?.preventDefault?.();
    stop();
    here = readHere(text !== undefined ? { markdown: text() } : body, onAnswer, client);
  };
  const listen = (worker, share) => {
    worker.onmessage = (event) => {
      const answer = event.data;
      if (share === 0 && typeof answer?.bytes?.byteLength === 'number') {
        text = decodedWhenRead(answer.bytes);
        onAnswer({ text });
        return startDeadline(answer.bytes.byteLength);
      }
      if (share === 0 && Array.isArray(answer?.groups)) return shareOut(answer.groups);
      if (answer?.failed !== undefined) return fail({ failed: String(answer.failed) });
      if (answer?.error !== undefined) return fail({ error: answer.error });
      if (Number.isInteger(answer?.count) && counts[share] === undefined) {
        counts[share] = answer.count;
        if (counts.includes(undefined)) return undefined;
        clearTimeout(deadline);
        return onAnswer({ count: firstSliceOf(counts.length) });
      }
      if (answer?.nodes !== undefined && Number.isInteger(answer.slice)) {
        return onAnswer({ slice: firstSliceOf(share) + answer.slice, tree: rebuildTree(answer.nodes), cost: Number(answer.cost) || 0 });
      }
      return fail({ error: 'the parse thread gave an answer that cannot be read' });
    };
    worker.onerror = unreadable;
    worker.onmessageerror = unreadable;
  };
  // Each share after the first goes to a thread of its own.
  const shareOut = (groups) => {
    for (const group of groups) {
      let worker;
      try {
        worker = new ParseWorker();
      } catch {
        return unreadable();
      }
      workers.push(worker);
      counts.push(undefined);
      listen(worker, workers.length - 1);
      worker.postMessage({ group: group.bytes, goesOn: group.goesOn === true }, [group.bytes]);
      if (stopped) return undefined;
    }
    return undefined;
  };
  listen(first, 0);
  if (text !== undefined) startDeadline(body.markdown.length);
  first.postMessage({ ...body, threads });
  return {
    askSlice: (index) => {
      if (here || counts.includes(undefined)) return;
      let share = 0;
      while (share < counts.length - 1 && index >= firstSliceOf(share + 1)) share += 1;
      workers[share].postMessage({ slice: index - firstSliceOf(share) });
    },
    stop: () => {
      stop();
      here?.stop();
    },
  };
}
