// Proves the user's own publication against the real stand-in node: a post is stored, put on
// the network and listed in the user's content index and the Latest feed; a post written
// while the node is down is kept and reported unsynced; the profile and avatar round trip,
// and a changed avatar reaches another user, who reads it from a contract of its own.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { Node, startUnlockedDelegate } from './lib/harness.mjs';

const png = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 1, 2, 3]);
const jpeg = Buffer.from([0xff, 0xd8, 0xff, 0xe0, 4, 5, 6]);
const dataUrl = (mime, bytes) => `data:${mime};base64,${bytes.toString('base64')}`;

let node;
let alice;
let bob;

before(async () => {
  node = await new Node().start();
  alice = await startUnlockedDelegate({ node });
  bob = await startUnlockedDelegate({ node });
});

after(async () => {
  for (const user of [alice, bob]) {
    user?.client.close();
    await user?.delegate.dispose();
  }
  await node?.dispose();
});

test('a published post is listed, readable, in the own content index and in Latest', async () => {
  const published = await alice.client.request('publish_post', {
    title: 'Hello',
    summary: 'first words',
    markdown: '# Hello\n\nWorld',
  });
  assert.match(published.post_id, /^[0-9a-f]{32}$/);
  assert.equal(typeof published.post_contract_id, 'string');
  assert.equal(published.network_synced, true);
  assert.equal(published.network_error, null);

  const [listed] = await alice.client.request('list_posts');
  assert.deepEqual(
    { ...listed, published_at: 0 },
    { network_synced: true, post_contract_id: published.post_contract_id, post_id: published.post_id,
      published_at: 0, summary: 'first words', title: 'Hello' },
  );
  assert.deepEqual(await alice.client.request('get_post', { post_id: published.post_id.toUpperCase() }), {
    markdown: '# Hello\n\nWorld',
    network_synced: true,
    post_contract_id: published.post_contract_id,
    post_id: published.post_id.toUpperCase(),
    title: 'Hello',
  });

  const { author_pubkey: own } = await alice.client.request('get_profile');
  const page = await alice.client.request('get_publisher_profile', { author_pubkey: own });
  assert.equal(page.is_own, true);
  assert.equal(page.is_following, false);
  assert.deepEqual(page.posts.map((post) => post.post_id), [published.post_id]);

  const latest = await alice.client.request('get_latest_feed');
  const item = latest.find((post) => post.post_id === published.post_id);
  assert.equal(item.is_own, true);
  assert.equal(item.author_display_name, 'Untitled Publication');
  assert.deepEqual(await bob.client.request('get_remote_post', { post_contract_id: published.post_contract_id }), {
    markdown: '# Hello\n\nWorld',
    post_contract_id: published.post_contract_id,
  });
});

test('a post written while the node is down is kept and reported unsynced', async () => {
  await node.stop();
  try {
    const published = await alice.client.request('publish_post', { title: 'Offline', summary: '', markdown: 'x' });
    assert.equal(published.network_synced, false);
    assert.equal(published.network_error, 'publishing PostDataContract');
    assert.equal(published.post_contract_id, null);
    const listed = (await alice.client.request('list_posts')).find((post) => post.post_id === published.post_id);
    assert.equal(listed.network_synced, false);
    assert.equal(listed.post_contract_id, null);
    await alice.delegate.waitForLine(/WARN.*network publish failed after retries; post saved locally only/);
  } finally {
    await node.start();
  }
});

test('the profile and avatar round trip, and a changed avatar reaches another user', async () => {
  const { author_pubkey: own } = await alice.client.request('get_profile');
  const first = await alice.client.request('update_profile', {
    display_name: ' Alice ',
    bio: 'writes',
    avatar_data_url: dataUrl('image/png', png),
  });
  assert.equal(first.network_synced, true, JSON.stringify(first));
  assert.equal(first.network_error, null);
  assert.equal(first.avatar_data_url, dataUrl('image/png', png));
  assert.deepEqual(await alice.client.request('get_profile'), {
    author_pubkey: own,
    avatar_data_url: dataUrl('image/png', png),
    avatar_freenet_key: first.avatar_freenet_key,
    bio: 'writes',
    display_name: ' Alice ',
  });

  const seen = await bob.client.request('get_publisher_profile', { author_pubkey: own });
  assert.equal(seen.display_name, ' Alice ');
  assert.equal(seen.avatar_freenet_key, first.avatar_freenet_key);
  assert.deepEqual(await bob.client.request('get_remote_avatar', { avatar_freenet_key: first.avatar_freenet_key }), {
    avatar_data_url: dataUrl('image/png', png),
    avatar_freenet_key: first.avatar_freenet_key,
  });

  // Saved straight after the first, most likely in the same second: it must still be stamped
  // later, or the contract keeps the first. The stored media type is the one the data URL names; readers sniff the bytes.
  const second = await alice.client.request('update_profile', {
    display_name: 'Alice',
    bio: 'writes more',
    avatar_data_url: dataUrl('image/png', jpeg),
  });
  assert.equal(second.network_synced, true, JSON.stringify(second));
  assert.notEqual(second.avatar_freenet_key, first.avatar_freenet_key);
  const changed = await bob.client.request('get_publisher_profile', { author_pubkey: own });
  assert.equal(changed.avatar_freenet_key, second.avatar_freenet_key);
  assert.equal(
    (await bob.client.request('get_remote_avatar', { avatar_freenet_key: changed.avatar_freenet_key })).avatar_data_url,
    dataUrl('image/jpeg', jpeg),
  );

  const kept = await alice.client.request('update_profile', { display_name: 'Alice', bio: 'no new avatar' });
  assert.equal(kept.avatar_freenet_key, second.avatar_freenet_key);
  assert.equal(kept.avatar_data_url, dataUrl('image/png', jpeg));
  assert.equal(kept.network_synced, true, JSON.stringify(kept));
  assert.equal((await bob.client.request('get_publisher_profile', { author_pubkey: own })).bio, 'no new avatar');
});

test('malformed ids and data URLs are refused before anything is written', async () => {
  const refusals = [
    ['update_profile', { display_name: 'x', bio: '', avatar_data_url: 'image/png;base64,AAAA' }, 'avatar_data_url must start with "data:"'],
    ['update_profile', { display_name: 'x', bio: '', avatar_data_url: 'data:image/png,AAAA' }, 'avatar_data_url must be base64-encoded'],
    ['follow_publisher', { author_pubkey: 'zz' }, 'expected 64 hex chars, got 2'],
    ['get_remote_post', { post_contract_id: '0OIl' }, /^decoding post_contract_id "0OIl": /],
  ];
  for (const [op, params, expected] of refusals) {
    await assert.rejects(alice.client.request(op, params), (error) => {
      if (expected instanceof RegExp) assert.match(error.message, expected);
      else assert.equal(error.message, expected);
      return true;
    });
  }
  assert.equal((await alice.client.request('get_profile')).display_name, 'Alice');
});
