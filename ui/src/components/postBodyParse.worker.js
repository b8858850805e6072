// The parse thread of post bodies: one body per worker, read from the service on the
// worker's own connection (or handed over), then handed over slice by slice as the page
// asks for them.
import { fetchPostBody } from './postBodyFetch.js';
import { createPostBodyJob } from './postBodyTree.js';

const answer = createPostBodyJob(fetchPostBody);
const post = (message, handedOver = []) => self.postMessage(message, handedOver);
self.addEventListener('message', (event) => {
  const now = answer(event.data, post);
  if (now !== undefined) post(now);
});
