// @vitest-environment node
import { describe, expect, it, vi } from 'vitest';
import { htmlTreeOf, rebuildTree } from './postBodyTree.js';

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
  it('answers a body with its number of slices, then each slice asked for, together its HTML tree', async () => {
    const ask = await loadWorker();
    const long = Array.from({ length: 1500 }, (_, i) => `paragraph ${i} of a long post`).join('\n\n');
    for (const markdown of ['', 'plain', '| a |\n|---|\n| 1 |\n\n- [x] done ~gone~ www.example.org[^1]\n\n[^1]: note', long]) {
      const { count } = ask({ markdown });
      const slices = Array.from({ length: count }, (_, index) => ask({ slice: index }));
      expect(slices.map((answer) => answer.slice)).toEqual([...slices.keys()]);
      const children = slices.flatMap((answer) => rebuildTree(answer.nodes).children);
      expect({ type: 'root', children }).toEqual({ type: 'root', children: htmlTreeOf(markdown).children });
      if (markdown === long) expect(count).toBeGreaterThan(1);
    }
  });

  it('answers a message it cannot read with the reason, so the page is not left waiting', async () => {
    const ask = await loadWorker();
    expect(ask(42)).toEqual({ error: expect.any(String) });
    expect(ask({ slice: 0 })).toEqual({ error: expect.any(String) });
    expect(ask({ markdown: 'still *works*' })).toEqual({ count: 1 });
    expect(ask({ slice: 1 })).toEqual({ error: expect.any(String) });
    expect(ask({ slice: 0 }).nodes).toBeDefined();
  });
});
