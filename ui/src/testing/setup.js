import '@testing-library/jest-dom/vitest';
import { cleanup, configure } from '@testing-library/react';
import { afterEach, beforeEach, vi } from 'vitest';
import { parseWorkerStub } from './parseWorkerStub.js';

// The suite runs beside the native tests on a loaded machine; the default one second for
// findBy queries is too short there for a view to finish loading.
configure({ asyncUtilTimeout: 5000 });

// jsdom has no Worker: post bodies are read by the stand-in that runs the worker's code.
beforeEach(() => vi.stubGlobal('Worker', parseWorkerStub().Worker));

// jsdom lays nothing out, and its ranges lack the measuring methods that the body field's
// editor calls after each change; they answer as for text that takes no room. (The tests
// that run without a document have no Range.)
if (typeof Range !== 'undefined') {
  Range.prototype.getClientRects ??= () => [];
  Range.prototype.getBoundingClientRect ??= () => new DOMRect();
}

afterEach(() => cleanup());
