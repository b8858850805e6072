// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { networkStatusView, showsFailingOperationsWarning } from './networkStatusView.js';

describe('networkStatusView', () => {
  it.each([
    ['unreachable wins over any answer', { state: 'connected', peer_count: 3 }, true,
      { dot: 'bg-red-500', label: 'Delegate unreachable', detail: "The local Kestrune delegate isn't answering, so its Freenet connection can't be checked." }],
    ['no answer yet', null, false, { dot: 'bg-neutral-600 animate-pulse', label: 'Checking…', detail: null }],
    ['one peer', { state: 'connected', peer_count: 1 }, false, { dot: 'bg-emerald-500', label: 'Connected (1 peer)', detail: null }],
    ['two peers', { state: 'connected', peer_count: 2 }, false, { dot: 'bg-emerald-500', label: 'Connected (2 peers)', detail: null }],
    ['zero peers', { state: 'connected', peer_count: 0 }, false, { dot: 'bg-emerald-500', label: 'Connected (0 peers)', detail: null }],
    ['locked', { state: 'locked' }, false, { dot: 'bg-neutral-600', label: 'Waiting for unlock', detail: 'Freenet connects once your identity is unlocked.' }],
    ['unknown with a query error', { state: 'unknown', query_error: 'the node answered but reported no network information' }, false,
      { dot: 'bg-red-500', label: "Can't reach your Freenet node", detail: 'the node answered but reported no network information' }],
    ['unknown without a query error', { state: 'unknown', query_error: null }, false,
      { dot: 'bg-red-500', label: "Can't reach your Freenet node", detail: "The local Freenet node didn't answer a status query." }],
    ['unknown with an empty query error', { state: 'unknown', query_error: '' }, false,
      { dot: 'bg-red-500', label: "Can't reach your Freenet node", detail: '' }],
  ])('%s', (_case, status, unreachable, view) => {
    expect(networkStatusView(status, unreachable)).toEqual(view);
  });

  it('explains an isolated node', () => {
    const view = networkStatusView({ state: 'isolated', peer_count: 0 }, false);
    expect(view).toMatchObject({ dot: 'bg-amber-500', label: 'No peer connections' });
    expect(view.detail).toMatch(/^Your Freenet node is running but isn't connected to anyone/);
  });

  it.each([
    [{ state: 'connected', last_error: 'timed out' }, false, true],
    [{ state: 'connected', last_error: '' }, false, false],
    [{ state: 'connected', last_error: null }, false, false],
    [{ state: 'connected', last_error: 'timed out' }, true, false],
    [{ state: 'isolated', last_error: 'timed out' }, false, false],
    [{ state: 'unknown', last_error: 'timed out' }, false, false],
    [{ state: 'locked', last_error: 'timed out' }, false, false],
  ])('warns of failing operations for %j (unreachable %s): %s', (status, unreachable, warns) => {
    expect(showsFailingOperationsWarning(status, unreachable)).toBe(warns);
  });
});
