import { fetchPostBodyWith } from '../components/postBodyFetch.js';
import { createPostBodyJob } from '../components/postBodyTree.js';
import { delegateClient } from '../lib/delegateClient.js';

// The real job, reading a fetched body through the page's client (which tests stub) in place
// of the worker's own connection.
const realJob = () => createPostBodyJob((request) => fetchPostBodyWith(delegateClient, request));

// jsdom has no Worker. This stands in for the page's parse worker: it answers with the
// worker's own code run in this thread, through the copies that postMessage makes between
// threads. Install it with vi.stubGlobal('Worker', stub.Worker).
//   answer: makes, for each worker, what it answers to each message (the real job by default):
//     a function of the message and of `post`, which returns the answer or posts it later;
//   held: answers wait for deliver() instead of coming by themselves.
export function parseWorkerStub({ answer = realJob, held = false } = {}) {
  const started = [];
  class Worker {
    constructor() {
      this.terminated = false;
      this.messages = [];
      this.answer = answer();
      started.push(this);
    }

    postMessage(message) {
      this.messages.push(structuredClone(message));
      if (!held) setTimeout(() => this.deliver(), 0);
    }

    post(answer, handedOver = []) {
      if (!this.terminated) this.onmessage?.({ data: structuredClone(answer, { transfer: handedOver }) });
    }

    // Answers every message received so far, unless the worker was ended.
    deliver() {
      for (const message of this.messages.splice(0)) {
        if (this.terminated) continue;
        const now = this.answer(message, (later, handedOver) => this.post(later, handedOver));
        if (now !== undefined) this.post(now);
      }
    }

    terminate() {
      this.terminated = true;
    }
  }
  return { Worker, started };
}
