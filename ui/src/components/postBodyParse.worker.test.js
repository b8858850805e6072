// @vitest-environment node
import { describe, expect, it, vi } from 'vitest';
import { parsePostBody, rebuildTree } from './postBodyTree.js';

// The worker module as a worker runs it: loaded into a global scope of its own that delivers
// the page's messages and carries its answers back.
async function loadWorker() {
  const scope = new EventTarget();
  scope.postMessage = vi.fn();
  vi.stubGlobal('self', scope);
  vi.resetModules();
  await import('./postBodyParse.worker.js');
  return (message) => {
    scope.dispatchEvent(new MessageEvent('message', { data: message }));
    expect(scope.postMessage).toHaveBeenCalledTimes(1);
    const [answer] = scope.postMessage.mock.lastCall;
    scope.postMessage.mockClear();
    return structuredClone(answer);
  };
}

describe('the parse worker', () => {
  it('answers each body with its syntax tree, as the renderer parses it', async () => {
    const ask = await loadWorker();
    for (const markdown of ['', 'plain', '| a |\n|---|\n| 1 |\n\n- [x] done ~gone~ www.example.org[^1]\n\n[^1]: note']) {
      expect(rebuildTree(ask(markdown).nodes)).toEqual(parsePostBody(markdown));
    }
  });

  it('answers a message it cannot read with the reason, so the page is not left waiting', async () => {
    const ask = await loadWorker();
    expect(ask(42)).toEqual({ error: expect.any(String) });
    expect(ask('still *works*').nodes).toBeDefined();
  });
});
