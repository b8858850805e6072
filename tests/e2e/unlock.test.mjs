// Proves the `unlock` request against the real stand-in node: a first unlock creates the
// identity (an encrypted key file, mode 0600) and publishes its content index and profile,
// which the node then holds; a later run opens the same identity with its passphrase only and
// publishes nothing again; an empty passphrase never creates an identity; a key file of the
// old unencrypted format is opened and rewritten encrypted; and an unlock while the node is
// down keeps the new identity and leaves the service locked until the node is back.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import { existsSync, statSync, writeFileSync } from 'node:fs';
import { after, before, test } from 'node:test';
import { Delegate, Node, freePort, ownContractsOnNode } from './lib/harness.mjs';

const passphrase = 'correct horse battery staple';
const wrongPassphraseError = 'wrong passphrase, or the identity file is corrupt';

let node;
const delegates = [];

async function startDelegate(options = {}) {
  const delegate = await new Delegate({ node, ...options }).start();
  delegates.push(delegate);
  return { delegate, client: await delegate.connect() };
}

function publishedKeys(delegate) {
  const keys = {};
  for (const [, name, key] of delegate.output().matchAll(/published (\w+)Contract contract_key=(\w+)/g)) keys[name] = key;
  return keys;
}

// The Ed25519 public key of a 32-byte seed, as 64 hex digits.
function ed25519PublicKeyOf(seed) {
  const pkcs8 = Buffer.concat([Buffer.from('302e020100300506032b657004220420', 'hex'), seed]);
  const privateKey = crypto.createPrivateKey({ key: pkcs8, format: 'der', type: 'pkcs8' });
  const { x } = crypto.createPublicKey(privateKey).export({ format: 'jwk' });
  return Buffer.from(x, 'base64url').toString('hex');
}

before(async () => {
  node = await new Node().start();
});

after(async () => {
  for (const delegate of delegates) await delegate.dispose();
  await node?.dispose();
});

test('a first unlock creates the identity and publishes its own contracts', async (t) => {
  const { delegate, client } = await startDelegate();
  t.after(() => client.close());
  const startedAt = Math.floor(Date.now() / 1000);

  assert.deepEqual(await client.request('unlock', { passphrase }), {
    already_unlocked: false,
    created_new_identity: true,
  });
  const keyFile = statSync(delegate.keyPath);
  assert.equal(keyFile.size, 108);
  assert.equal(keyFile.mode & 0o777, 0o600);
  assert.deepEqual(await client.request('lock_status'), { has_existing_identity: true, locked: false });

  const pubkey = await delegate.publisherPubkey();
  const published = publishedKeys(delegate);
  const ready = await delegate.waitForLine(/Freenet publisher identity ready/);
  assert.match(ready, new RegExp(`content_index=${published.ContentIndex} publisher_profile=${published.PublisherProfile}`));

  const onNode = await ownContractsOnNode(node.url, pubkey);
  assert.deepEqual(onNode.content_index, {
    id: published.ContentIndex,
    publication_id: pubkey,
    posts: 0,
    last_sequence_num: 0,
  });
  const { updated_at: updatedAt, ...profile } = onNode.publisher_profile;
  assert.deepEqual(profile, {
    id: published.PublisherProfile,
    author_pubkey: pubkey,
    title: '',
    description: '',
    avatar_freenet_key: null,
    content_index_contract_id: published.ContentIndex,
    signature_valid: true,
  });
  assert.ok(updatedAt >= startedAt && updatedAt <= Math.floor(Date.now() / 1000) + 1, `updated_at ${updatedAt}`);

  // Once unlocked, `unlock` answers at once whatever it carries.
  assert.deepEqual(await client.request('unlock', { passphrase: 'anything else' }), {
    already_unlocked: true,
    created_new_identity: false,
  });

  // The next run opens the same identity, with its passphrase only, and sends nothing.
  await delegate.restart();
  const again = await delegate.connect();
  t.after(() => again.close());
  for (const attempt of ['not it', '']) {
    assert.deepEqual(await again.call('unlock', { passphrase: attempt }).then((reply) => reply.error), wrongPassphraseError);
  }
  assert.deepEqual(await again.request('lock_status'), { has_existing_identity: true, locked: true });
  assert.deepEqual(await again.request('unlock', { passphrase }), {
    already_unlocked: false,
    created_new_identity: false,
  });
  assert.equal(await delegate.publisherPubkey(), pubkey);
  await delegate.waitForLine(/Freenet publisher identity ready/);
  assert.deepEqual(publishedKeys(delegate), {});
});

test('without a key file an empty passphrase creates nothing', async (t) => {
  const { delegate, client } = await startDelegate();
  t.after(() => client.close());
  const reply = await client.call('unlock', { passphrase: '' });
  assert.equal(reply.error, 'passphrase cannot be empty');
  assert.equal(existsSync(delegate.keyPath), false);
  assert.deepEqual(await client.request('lock_status'), { has_existing_identity: false, locked: true });
  // Blanks are characters: a passphrase of one blank creates an identity.
  assert.equal((await client.request('unlock', { passphrase: ' ' })).created_new_identity, true);
});

test('a key file of the old unencrypted format is opened and rewritten encrypted', async (t) => {
  const seed = crypto.randomBytes(32);
  const scalar = Buffer.alloc(32, 0x01); // any value between 0 and the secp256k1 order
  const { delegate, client } = await startDelegate();
  t.after(() => client.close());
  writeFileSync(delegate.keyPath, Buffer.concat([seed, scalar]), { mode: 0o600 });

  assert.deepEqual(await client.request('lock_status'), { has_existing_identity: true, locked: true });
  assert.deepEqual(await client.request('unlock', { passphrase }), {
    already_unlocked: false,
    created_new_identity: false,
  });
  assert.equal(await delegate.publisherPubkey(), ed25519PublicKeyOf(seed));
  assert.equal(statSync(delegate.keyPath).size, 108);
  await delegate.waitForLine(/identity file is in the old unencrypted format/);

  // From now on the file opens with that passphrase only.
  await delegate.restart();
  const again = await delegate.connect();
  t.after(() => again.close());
  assert.equal((await again.call('unlock', { passphrase: 'not it' })).error, wrongPassphraseError);
  assert.equal((await again.request('unlock', { passphrase })).created_new_identity, false);
  assert.equal(await delegate.publisherPubkey(), ed25519PublicKeyOf(seed));
});

test('an unlock while the node is down keeps the new identity and stays locked until the node is back', async (t) => {
  const absentNode = new Node({ port: await freePort() });
  t.after(() => absentNode.dispose());
  const { delegate, client } = await startDelegate({ node: absentNode });
  t.after(() => client.close());

  assert.equal((await client.call('unlock', { passphrase })).error, 'connecting to the Freenet node');
  assert.equal(statSync(delegate.keyPath).size, 108);
  assert.deepEqual(await client.request('lock_status'), { has_existing_identity: true, locked: true });
  const pubkey = await delegate.publisherPubkey();

  await absentNode.start();
  assert.deepEqual(await client.request('unlock', { passphrase }), {
    already_unlocked: false,
    created_new_identity: false,
  });
  const onNode = await ownContractsOnNode(absentNode.url, pubkey);
  assert.equal(onNode.content_index.publication_id, pubkey);
  assert.equal(onNode.publisher_profile.author_pubkey, pubkey);
});
