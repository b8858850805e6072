import { answerParse } from '../components/postBodyTree.js';

// jsdom has no Worker. This stands in for the page's parse worker: it answers with the
// worker's own code run in this thread, through the copies that postMessage makes between
// threads. Install it with vi.stubGlobal('Worker', stub.Worker).
//   answer: what the worker answers for a body (the real parse by default);
//   held: answers wait for deliver() instead of coming by themselves.
export function parseWorkerStub({ answer = answerParse, held = false } = {}) {
  const started = [];
  class Worker {
    constructor() {
      this.terminated = false;
      this.bodies = [];
      started.push(this);
    }

    postMessage(markdown) {
      this.bodies.push(structuredClone(markdown));
      if (!held) setTimeout(() => this.deliver(), 0);
    }

    // Answers every body received so far, unless the worker was ended.
    deliver() {
      for (const body of this.bodies.splice(0)) {
        if (!this.terminated) this.onmessage?.({ data: structuredClone(answer(body)) });
      }
    }

    terminate() {
      this.terminated = true;
    }
  }
  return { Worker, started };
}
