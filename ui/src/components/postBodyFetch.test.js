// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeWebSocket } from '../testing/FakeWebSocket.js';
import { CONNECTION_ERROR, DELEGATE_ENDPOINT, UNREADABLE_REPLY } from '../lib/delegateClient.js';
import { fetchPostBody } from './postBodyFetch.js';

const request = { op: 'get_remote_post', post_contract_id: 'Contract1' };

describe("a post body read on the parse thread's own connection", () => {
  beforeEach(() => {
    FakeWebSocket.reset();
    vi.stubGlobal('WebSocket', FakeWebSocket);
  });
  afterEach(() => vi.unstubAllGlobals());

  it('sends the request once open, passes over pushed events and other ids, and closes once answered', async () => {
    const body = fetchPostBody(request);
    const socket = FakeWebSocket.latest();
    expect(socket.url).toBe(DELEGATE_ENDPOINT);
    socket.open();
    expect(socket.sent).toEqual([{ id: 'body', ...request }]);
    socket.receive({ event: 'new_post', title: 'x' });
    socket.receive({ id: 'other', result: { markdown: 'not this' } });
    expect(socket.readyState).toBe(FakeWebSocket.OPEN);
    socket.receive({ id: 'body', result: { markdown: '# the body' } });
    await expect(body).resolves.toBe('# the body');
    expect(socket.readyState).toBe(FakeWebSocket.CLOSED);
  });

  it.each([
    ['an error reply', (socket) => socket.receive({ id: 'body', error: 'post contract not found on the network' }), 'post contract not found on the network'],
    ['a reply to a request the service could not read', (socket) => socket.receive({ id: 'unknown', error: 'bad request' }), 'bad request'],
    ['a reply without a body', (socket) => socket.receive({ id: 'body', result: {} }), UNREADABLE_REPLY],
    ['a frame that is not JSON', (socket) => socket.receive('{"id":"body","result":{"mark'), UNREADABLE_REPLY],
    ['a connection closed before the reply', (socket) => socket.close(), CONNECTION_ERROR],
    ['a connection that fails', (socket) => socket.fail(), CONNECTION_ERROR],
  ])('fails on %s, with the reason', async (_name, happen, reason) => {
    const body = fetchPostBody(request);
    const socket = FakeWebSocket.latest();
    socket.open();
    happen(socket);
    await expect(body).rejects.toThrow(reason);
    expect(socket.readyState).toBe(FakeWebSocket.CLOSED);
  });
});
