// The parse thread of post bodies: one body per message, one answer per body.
import { answerParse } from './postBodyTree.js';

self.addEventListener('message', (event) => self.postMessage(answerParse(event.data)));
