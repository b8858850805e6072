import '@testing-library/jest-dom/vitest';
import { cleanup, configure } from '@testing-library/react';
import { afterEach, beforeEach, vi } from 'vitest';
import { parseWorkerStub } from './parseWorkerStub.js';

// The suite runs beside the native tests on a loaded machine; the default one second for
// findBy queries is too short there for a view to finish loading.
configure({ asyncUtilTimeout: 5000 });

// jsdom has no Worker: post bodies are read by the stand-in that runs the worker's code.
beforeEach(() => vi.stubGlobal('Worker', parseWorkerStub().Worker));

afterEach(() => cleanup());
