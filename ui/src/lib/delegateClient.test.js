// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeWebSocket } from '../testing/FakeWebSocket.js';
import { CONNECTION_ERROR, DELEGATE_ENDPOINT, DelegateClient, RECONNECT_DELAY_MS, UNREADABLE_REPLY } from './delegateClient.js';

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('DelegateClient', () => {
  let client;

  beforeEach(() => {
    FakeWebSocket.reset();
    vi.stubGlobal('WebSocket', FakeWebSocket);
    client = new DelegateClient();
  });

  afterEach(() => {
    vi.useRealTimers();
    vi.unstubAllGlobals();
  });

  it('shares one connection attempt between concurrent calls and matches replies by id', async () => {
    const first = client.getPost('a'.repeat(32));
    const second = client.lockStatus();
    expect(FakeWebSocket.instances).toHaveLength(1);
    const socket = FakeWebSocket.latest();
    expect(socket.url).toBe(DELEGATE_ENDPOINT);

    socket.open();
    await flush();
    expect(socket.sent.map((frame) => frame.op)).toEqual(['get_post', 'lock_status']);
    const [getPost, lockStatus] = socket.sent;
    expect(Object.keys(getPost)).toEqual(['id', 'op', 'post_id']);
    expect(getPost.id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[0-9a-f]{4}-[0-9a-f]{12}$/);

    socket.reply(lockStatus, { locked: true });
    socket.reply(getPost, { title: 'T' });
    await expect(second).resolves.toEqual({ locked: true });
    await expect(first).resolves.toEqual({ title: 'T' });
  });

  it.each([
    ['an error text fails the call with it', { error: 'post not found' }, { rejects: 'post not found' }],
    ['an empty error text completes with the result', { error: '', result: 7 }, { resolves: 7 }],
    ['a reply without result completes with nothing', {}, { resolves: undefined }],
  ])('%s', async (_name, reply, outcome) => {
    const call = client.listPosts();
    FakeWebSocket.latest().open();
    await flush();
    FakeWebSocket.latest().receive({ id: FakeWebSocket.latest().sent[0].id, ...reply });
    if ('rejects' in outcome) await expect(call).rejects.toThrow(outcome.rejects);
    else await expect(call).resolves.toEqual(outcome.resolves);
  });

  it('drops a second reply for an id already answered, and frames carrying event and id go to listeners only', async () => {
    const listener = vi.fn();
    client.on('new_post', listener);
    const socket = FakeWebSocket.latest();
    socket.open();
    const call = client.listPosts();
    await flush();
    const request = socket.sent[0];
    socket.receive({ event: 'new_post', id: request.id, title: 'x' });
    expect(listener).toHaveBeenCalledWith({ event: 'new_post', id: request.id, title: 'x' });
    socket.reply(request, ['first']);
    socket.reply(request, ['second']);
    await expect(call).resolves.toEqual(['first']);
  });

  it('fails a call at once when the service is down and nobody listens, without retrying', async () => {
    vi.useFakeTimers();
    const call = client.lockStatus();
    FakeWebSocket.latest().fail();
    await expect(call).rejects.toThrow(CONNECTION_ERROR);
    vi.advanceTimersByTime(RECONNECT_DELAY_MS * 3);
    expect(FakeWebSocket.instances).toHaveLength(1);
  });

  it('ends an attempt whose socket closes before opening, so the next call tries afresh', async () => {
    const call = client.lockStatus();
    FakeWebSocket.latest().close();
    await expect(call).rejects.toThrow(CONNECTION_ERROR);
    client.lockStatus();
    expect(FakeWebSocket.instances).toHaveLength(2);
  });

  it('fails every call still waiting on a socket when that socket closes', async () => {
    const a = client.listPosts();
    const b = client.getProfile();
    const socket = FakeWebSocket.latest();
    socket.open();
    await flush();
    socket.reply(socket.sent[0], []);
    socket.close();
    await expect(a).resolves.toEqual([]);
    await expect(b).rejects.toThrow(CONNECTION_ERROR);
    expect(client.pending.size).toBe(0);
  });

  it('fails the oldest waiting call of a connection when the service could not read a request', async () => {
    const a = client.listPosts();
    const b = client.getProfile();
    const socket = FakeWebSocket.latest();
    socket.open();
    await flush();
    socket.receive({ id: 'unknown', error: 'invalid request: missing field `post_id` at line 1 column 40' });
    await expect(a).rejects.toThrow('invalid request: missing field `post_id`');
    socket.reply(socket.sent[1], { display_name: '' });
    await expect(b).resolves.toEqual({ display_name: '' });
  });

  // Two calls wait on one socket, the first sent first; `frame` makes the frame that arrives
  // from their two ids, and `fails` names the call it must end (null: neither).
  it.each([
    ['a reply cut short fails its own call', ([, second]) => `{"id":"${second}","result":[{"post_id":"ab`, 1],
    ['a reply cut inside its id fails the oldest call', () => '{"id":"12', 0],
    ['a frame that is not JSON fails the oldest call', () => 'Internal Server Error', 0],
    ['a frame of JSON that is no object fails the oldest call', () => 'null', 0],
    ['an unreadable answer to an unreadable request fails the oldest call', () => '{"id":"unknown","error":"invalid req', 0],
    ['an event cut short ends no call', () => '{"author_display_name":"Ada","author_pub', null],
  ])('%s, leaving the socket open', async (_name, frame, fails) => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const calls = [client.getLatestFeed(), client.getFollowingFeed()];
    const socket = FakeWebSocket.latest();
    socket.open();
    await flush();
    const ids = socket.sent.map((request) => request.id);
    const settled = calls.map((call) => call.then(() => 'answered', (failure) => failure.message));

    socket.receive(frame(ids));
    expect(error).toHaveBeenCalledWith('could not read a frame of the Kestrune delegate', expect.any(Error));
    calls.forEach((_call, i) => {
      if (i !== fails) socket.reply(socket.sent[i], []);
    });
    const outcomes = await Promise.all(settled);
    outcomes.forEach((outcome, i) => {
      if (i === fails) expect(outcome).toMatch(new RegExp(`^${UNREADABLE_REPLY}: .+`));
      else expect(outcome).toBe('answered');
    });
    expect(FakeWebSocket.instances).toHaveLength(1);
    expect(client.pending.size).toBe(0);
  });

  it('reconnects every 3000 ms while a listener is registered, and stops after the last one leaves', async () => {
    vi.useFakeTimers();
    const unsubscribe = client.on('new_post', () => {});
    FakeWebSocket.latest().fail();
    expect(FakeWebSocket.instances).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(RECONNECT_DELAY_MS - 1);
    expect(FakeWebSocket.instances).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(FakeWebSocket.instances).toHaveLength(2);
    FakeWebSocket.latest().fail();
    await vi.advanceTimersByTimeAsync(RECONNECT_DELAY_MS);
    expect(FakeWebSocket.instances).toHaveLength(3);

    // A timer already set still makes its one attempt; its failure schedules nothing more.
    FakeWebSocket.latest().fail();
    unsubscribe();
    await vi.advanceTimersByTimeAsync(RECONNECT_DELAY_MS);
    expect(FakeWebSocket.instances).toHaveLength(4);
    FakeWebSocket.latest().fail();
    await vi.advanceTimersByTimeAsync(RECONNECT_DELAY_MS * 3);
    expect(FakeWebSocket.instances).toHaveLength(4);
  });

  it('reopens a lost socket while listened to, and listeners keep receiving on the new one', async () => {
    vi.useFakeTimers();
    const listener = vi.fn();
    client.on('new_post', listener);
    FakeWebSocket.latest().open();
    FakeWebSocket.latest().close();
    await vi.advanceTimersByTimeAsync(RECONNECT_DELAY_MS);
    expect(FakeWebSocket.instances).toHaveLength(2);
    FakeWebSocket.latest().open();
    FakeWebSocket.latest().receive({ event: 'new_post', title: 'again' });
    expect(listener).toHaveBeenCalledTimes(1);
  });

  it('keeps calling later listeners when one throws, and reports it on the console', () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const later = vi.fn();
    client.on('new_post', () => {
      throw new Error('boom');
    });
    client.on('new_post', later);
    FakeWebSocket.latest().open();
    FakeWebSocket.latest().receive({ event: 'new_post' });
    expect(later).toHaveBeenCalled();
    expect(error).toHaveBeenCalledWith('delegate event handler failed', expect.any(Error));
  });

  it.each([
    ['lockStatus', [], { op: 'lock_status' }],
    ['unlock', [' pass '], { op: 'unlock', passphrase: ' pass ' }],
    ['publishPost', [{ title: 't', summary: 's', markdown: 'm' }], { op: 'publish_post', title: 't', summary: 's', markdown: 'm' }],
    ['followPublisher', ['k'], { op: 'follow_publisher', author_pubkey: 'k' }],
    ['unfollowPublisher', ['k'], { op: 'unfollow_publisher', author_pubkey: 'k' }],
    ['getPublisherProfile', ['k'], { op: 'get_publisher_profile', author_pubkey: 'k' }],
    ['getRemotePost', ['c'], { op: 'get_remote_post', post_contract_id: 'c' }],
    ['getRemoteAvatar', ['a'], { op: 'get_remote_avatar', avatar_freenet_key: 'a' }],
    ['updateProfile', [{ display_name: 'n', bio: '' }], { op: 'update_profile', display_name: 'n', bio: '' }],
  ])('%s sends its operation and fields', async (method, args, frame) => {
    client[method](...args);
    FakeWebSocket.latest().open();
    await flush();
    const { id, ...sent } = FakeWebSocket.latest().sent[0];
    expect(sent).toEqual(frame);
  });
});
