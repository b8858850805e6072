import { createPostBodyJob } from '../components/postBodyTree.js';

// jsdom has no Worker. This stands in for the page's parse worker: it answers with the
// worker's own code run in this thread, through the copies that postMessage makes between
// threads. Install it with vi.stubGlobal('Worker', stub.Worker).
//   answer: makes, for each worker, what it answers to each message (the real job by default);
//   held: answers wait for deliver() instead of coming by themselves.
export function parseWorkerStub({ answer = createPostBodyJob, held = false } = {}) {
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

    // Answers every message received so far, unless the worker was ended.
    deliver() {
      for (const message of this.messages.splice(0)) {
        if (!this.terminated) this.onmessage?.({ data: structuredClone(this.answer(message)) });
      }
    }

    terminate() {
      this.terminated = true;
    }
  }
  return { Worker, started };
}
