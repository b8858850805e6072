import { afterEach, beforeEach, vi } from 'vitest';

// Tests that run without a document (the `node` environment) render nothing: they go without
// the document matchers, the cleanup of rendered views and the worker stand-in, whose modules
// (React's DOM renderer, the post-body parser) each test file would otherwise load for nothing.
if (typeof document !== 'undefined') {
  await import('@testing-library/jest-dom/vitest');
  const { cleanup, configure } = await import('@testing-library/react');
  const { parseWorkerStub } = await import('./parseWorkerStub.js');

  // The suite runs beside the native tests on a loaded machine; the default one second for
  // findBy queries is too short there for a view to finish loading.
  configure({ asyncUtilTimeout: 5000 });

  // jsdom has no Worker: post bodies are read by the stand-in that runs the worker's code.
  beforeEach(() => vi.stubGlobal('Worker', parseWorkerStub().Worker));

  // jsdom lays nothing out, and its ranges lack the measuring methods that the body field's
  // editor calls after each change; they answer as for text that takes no room.
  Range.prototype.getClientRects ??= () => [];
  Range.prototype.getBoundingClientRect ??= () => new DOMRect();

  afterEach(() => cleanup());
}
