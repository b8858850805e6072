// The parse thread of post bodies: one body per worker, read once, then handed over slice by
// slice as the page asks for them.
import { createPostBodyJob } from './postBodyTree.js';

const answer = createPostBodyJob();
self.addEventListener('message', (event) => self.postMessage(answer(event.data)));
