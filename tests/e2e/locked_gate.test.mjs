// Proves that a locked kestrune-delegate answers only `unlock`, `lock_status` and
// `get_network_status`, refuses the thirteen other operations with the gate's text, refuses
// unreadable frames under the id "unknown" while the connection stays usable, and that none of
// this reaches the Freenet node (there is none here) or writes a key file.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { after, before, test } from 'node:test';
import { Delegate, Node, freePort } from './lib/harness.mjs';

const pubkey = '00'.repeat(32);
const gatedOperations = [
  ['list_posts', {}],
  ['get_post', { post_id: '00'.repeat(16) }],
  ['publish_post', { title: 't', summary: 's', markdown: 'm' }],
  ['get_profile', {}],
  ['update_profile', { display_name: 'd', bio: 'b' }],
  ['follow_publisher', { author_pubkey: pubkey }],
  ['unfollow_publisher', { author_pubkey: pubkey }],
  ['list_followed_publishers', {}],
  ['get_following_feed', {}],
  ['get_latest_feed', {}],
  ['get_publisher_profile', { author_pubkey: pubkey }],
  ['get_remote_post', { post_contract_id: '11111111111111111111111111111111' }],
  ['get_remote_avatar', { avatar_freenet_key: '11111111111111111111111111111111' }],
];

let delegate;
let client;

before(async () => {
  // A node URL where nothing listens: any node traffic would show as a failure.
  const absentNode = new Node({ port: await freePort() });
  delegate = await new Delegate({ node: absentNode }).start();
  client = await delegate.connect();
});

after(async () => {
  client?.close();
  await delegate?.dispose();
});

test('the status operations answer while locked, without the node', async () => {
  assert.deepEqual(await client.request('lock_status'), { has_existing_identity: false, locked: true });
  const reply = await client.call('get_network_status');
  assert.equal(
    JSON.stringify(reply),
    `{"id":"${reply.id}","result":{"freenet_connected":false,"last_error":null,` +
      '"last_successful_operation_secs_ago":null,"node_peer_id":null,"peer_count":null,' +
      '"query_error":null,"state":"locked"}}',
  );
});

test('every other operation is refused by the gate', async () => {
  for (const [op, params] of gatedOperations) {
    const reply = await client.call(op, params);
    assert.equal(reply.error, 'delegate is locked - send `unlock` first', op);
  }
});

test('unreadable frames are refused under the id "unknown" and the connection goes on', async () => {
  const refusals = [
    ['{"id":"1","op":"Lock_Status"}', 'invalid request: unknown variant `Lock_Status`, expected one of `unlock`, `lock_status`'],
    ['{"id":"2","op":16}', 'invalid request: invalid value: integer `16`, expected variant index 0 <= i < 16'],
    ['{"id":"3","op":"unlock"}', 'invalid request: missing field `passphrase`'],
    ['{"id":"4","op":"unlock","passphrase":null}', 'invalid request: invalid type: unit value, expected a string'],
    ['{"op":"lock_status"}', 'invalid request: missing field `id`'],
    ['[1,2]', 'invalid request: '],
    ['not json', 'invalid request: '],
  ];
  for (const [frame, expected] of refusals) {
    const reply = await client.sendRaw(frame, 'unknown');
    assert.deepEqual(Object.keys(reply), ['id', 'error'], frame);
    assert.ok(reply.error.startsWith(expected), `${frame}: ${reply.error}`);
  }
  assert.deepEqual(await client.request('lock_status', { passphrase: 'ignored' }), {
    has_existing_identity: false,
    locked: true,
  });
});

test('nothing of it wrote a key file or tried the node', () => {
  assert.equal(existsSync(delegate.keyPath), false);
  assert.doesNotMatch(delegate.output(), /Freenet node not reachable/);
});
