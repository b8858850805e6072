// Proves `get_network_status` of an unlocked kestrune-delegate against the stand-in node in
// each state the node can be in: alone ("isolated"), linked with another node ("connected"),
// gone ("unknown", with the reason), and back again; and that the health values describe the
// service's own node connection (no successful operation yet when the unlock sent nothing);
// and that a node which hosts contracts, and so lists them in its diagnostics answer, stays
// reachable.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { Delegate, Node, ownContractsOnNode, sleep } from './lib/harness.mjs';

const passphrase = 'correct horse battery staple';

let node;
let delegate;
let client;

before(async () => {
  node = await new Node().start();
  delegate = await new Delegate({ node }).start();
  client = await delegate.connect();
  await client.request('unlock', { passphrase });
});

after(async () => {
  client?.close();
  await delegate?.dispose();
  await node?.dispose();
});

// Asks until `predicate` holds for the answer (links between nodes form in the background).
async function statusWhen(predicate, timeoutMs = 10000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const status = await client.request('get_network_status');
    if (predicate(status)) return status;
    if (Date.now() > deadline) throw new Error(`no such network status within ${timeoutMs} ms: ${JSON.stringify(status)}`);
    await sleep(100);
  }
}

test('a node without peers is isolated; the unlock that published counts as a success', async () => {
  const status = await client.request('get_network_status');
  assert.equal(typeof status.node_peer_id, 'string');
  assert.ok(status.node_peer_id.length > 0);
  assert.ok(Number.isInteger(status.last_successful_operation_secs_ago), JSON.stringify(status));
  assert.ok(status.last_successful_operation_secs_ago <= 5);
  assert.deepEqual(
    { ...status, node_peer_id: 'id', last_successful_operation_secs_ago: 0 },
    {
      freenet_connected: false,
      last_error: null,
      last_successful_operation_secs_ago: 0,
      node_peer_id: 'id',
      peer_count: 0,
      query_error: null,
      state: 'isolated',
    },
  );
});

test('a node that hosts contracts stays reachable, before and after a publish', async () => {
  const { author_pubkey: pubkey } = await client.request('get_profile');
  const onNode = await ownContractsOnNode(node.url, pubkey);
  assert.notEqual(onNode.content_index, null, 'the unlock put the content index on the node');
  assert.notEqual(onNode.publisher_profile, null, 'the unlock put the profile on the node');

  const reachable = async (when) => {
    // Twice: an answer that ended the service's node link would show in the next query too.
    for (let i = 0; i < 2; i += 1) {
      const status = await client.request('get_network_status');
      assert.equal(status.query_error, null, `${when}: ${JSON.stringify(status)}`);
      assert.equal(status.state, 'isolated', `${when}: ${JSON.stringify(status)}`);
      assert.equal(typeof status.node_peer_id, 'string');
    }
  };
  await reachable('before the publish');
  const published = await client.request('publish_post', { title: 'Hosted', summary: '', markdown: 'x' });
  assert.equal(published.network_synced, true);
  await reachable('after the publish');
  assert.equal((await client.request('get_network_status')).last_error, null);
});

test('a node that is gone leaves the state unknown with the reason; once back it is found again', async () => {
  const peerId = (await client.request('get_network_status')).node_peer_id;
  await node.stop();
  const gone = await client.request('get_network_status');
  assert.equal(gone.state, 'unknown');
  assert.equal(gone.freenet_connected, false);
  assert.equal(gone.peer_count, null);
  assert.equal(gone.node_peer_id, null);
  assert.equal(typeof gone.query_error, 'string');
  assert.ok(gone.query_error.length > 0);
  // The diagnostics query is no publication operation: the health record is untouched.
  assert.equal(gone.last_error, null);
  assert.ok(Number.isInteger(gone.last_successful_operation_secs_ago));

  await node.start();
  const back = await statusWhen((status) => status.state !== 'unknown');
  assert.equal(back.state, 'isolated');
  assert.equal(back.query_error, null);
  assert.equal(back.node_peer_id, peerId, 'the same node, from the same data directory');
});

test('a node linked with another one is connected', async (t) => {
  const other = await new Node().start();
  t.after(() => other.dispose());
  await node.stop();
  node.peers = [other.peerUrl];
  await node.start();
  const status = await statusWhen((answer) => answer.state === 'connected');
  assert.equal(status.freenet_connected, true);
  assert.equal(status.peer_count, 1);
  assert.equal(status.query_error, null);
});

test('a run whose unlock sent nothing has no successful operation yet', async (t) => {
  await delegate.restart();
  const again = await delegate.connect();
  t.after(() => again.close());
  assert.equal((await again.request('unlock', { passphrase })).created_new_identity, false);
  const status = await again.request('get_network_status');
  assert.equal(status.last_successful_operation_secs_ago, null);
  assert.equal(status.last_error, null);
  assert.notEqual(status.state, 'unknown');
});
