// Proves the start-up unlock task of kestrune-delegate: without a development passphrase and
// without a terminal it leaves the service locked and touches no key file; with
// KESTRUNE_DEV_PASSPHRASE it creates or opens the identity by itself and completes the unlock
// on the stand-in node; at a terminal it asks for the passphrase there, with echo off; each way it can fail is logged and leaves the service waiting for an
// `unlock` request, which still works; and it never unlocks a second time after a request.
import assert from 'node:assert/strict';
import { existsSync, statSync } from 'node:fs';
import { after, before, test } from 'node:test';
import { Delegate, Node, freePort, sleep, tempDir } from './lib/harness.mjs';

const passphrase = 'correct horse battery staple';
const stayLocked = 'no KESTRUNE_DEV_PASSPHRASE and no interactive terminal attached - delegate stays locked until a UI sends an `unlock` request';

let node;
const delegates = [];

async function startDelegate(options) {
  const delegate = await new Delegate({ node, ...options }).start();
  delegates.push(delegate);
  const client = await delegate.connect();
  return { delegate, client };
}

async function lockStatusWhen(client, predicate, timeoutMs = 20000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const status = await client.request('lock_status');
    if (predicate(status)) return status;
    if (Date.now() > deadline) throw new Error(`lock_status stayed ${JSON.stringify(status)}`);
    await sleep(50);
  }
}

function count(delegate, pattern) {
  return delegate.output().split('\n').filter((line) => pattern.test(line)).length;
}

before(async () => {
  node = await new Node().start();
});

after(async () => {
  for (const delegate of delegates) await delegate.dispose();
  await node?.dispose();
});

test('without a development passphrase or a terminal the service stays locked', async (t) => {
  const { delegate, client } = await startDelegate();
  t.after(() => client.close());
  const line = await delegate.waitForLine(/stays locked until a UI/);
  assert.ok(line.endsWith(` INFO kestrune_delegate::ipc: ${stayLocked}`), line);
  assert.deepEqual(await client.request('lock_status'), { has_existing_identity: false, locked: true });
  assert.equal(existsSync(delegate.keyPath), false);
});

test('with a development passphrase the service creates its identity and unlocks by itself', async (t) => {
  const { delegate, client } = await startDelegate({ env: { KESTRUNE_DEV_PASSPHRASE: passphrase } });
  t.after(() => client.close());
  await delegate.waitForLine(/Freenet publisher identity ready/, 20000);
  assert.deepEqual(await lockStatusWhen(client, (status) => !status.locked), { has_existing_identity: true, locked: false });
  assert.equal(statSync(delegate.keyPath).size, 108);
  assert.match(delegate.output(), /WARN kestrune_delegate::keys: .*KESTRUNE_DEV_PASSPHRASE/);
  const pubkey = await delegate.publisherPubkey();
  assert.deepEqual(await client.request('unlock', { passphrase: 'anything' }), {
    already_unlocked: true,
    created_new_identity: false,
  });

  // The identity it created opens with that passphrase through an `unlock` request. Restarted
  // without the development passphrase, so that no start-up task unlocks before the request.
  await delegate.restart({ env: {} });
  const again = await delegate.connect();
  t.after(() => again.close());
  assert.deepEqual(await again.request('unlock', { passphrase }), { already_unlocked: false, created_new_identity: false });
  assert.equal(await delegate.publisherPubkey(), pubkey);
});

test('each failure of the start-up unlock is logged and an `unlock` request still works', async (t) => {
  // [what goes wrong, its environment, the ERROR line, the key file afterwards]
  const cases = [
    [
      'a wrong development passphrase',
      { existingIdentity: true, passphrase: 'not it' },
      /ERROR kestrune_delegate::ipc: startup unlock failed - delegate stays locked, waiting for an `unlock` IPC request error=wrong passphrase/,
    ],
    [
      'an empty development passphrase and no key file',
      { existingIdentity: false, passphrase: '' },
      /ERROR kestrune_delegate::ipc: startup unlock failed - delegate stays locked, waiting for an `unlock` IPC request error=KESTRUNE_DEV_PASSPHRASE is set but empty$/,
    ],
    [
      'no node to connect to',
      { existingIdentity: false, passphrase, nodeDown: true },
      /ERROR kestrune_delegate::ipc: finishing startup after automatic unlock failed - delegate stays locked error=connecting to the Freenet node$/,
    ],
  ];
  for (const [what, { existingIdentity, passphrase: devPassphrase, nodeDown }, expected] of cases) {
    const dataDir = tempDir('delegate');
    if (existingIdentity) {
      const { delegate, client } = await startDelegate({ dataDir });
      await client.request('unlock', { passphrase });
      client.close();
      await delegate.stop();
    }
    const absentNode = nodeDown ? new Node({ port: await freePort() }) : node;
    const { delegate, client } = await startDelegate({
      dataDir,
      node: absentNode,
      env: { KESTRUNE_DEV_PASSPHRASE: devPassphrase },
    });
    t.after(() => client.close());
    await delegate.waitForLine(expected, 20000);
    assert.equal((await client.request('lock_status')).locked, true, what);
    assert.equal(existsSync(delegate.keyPath), existingIdentity || Boolean(nodeDown), what);
    if (nodeDown) continue;
    assert.equal((await client.request('unlock', { passphrase })).already_unlocked, false, what);
    assert.equal((await client.request('lock_status')).locked, false, what);
  }
});

test('an `unlock` request and the start-up task together unlock once', async (t) => {
  const dataDir = tempDir('delegate');
  const first = await startDelegate({ dataDir });
  await first.client.request('unlock', { passphrase });
  first.client.close();
  await first.delegate.stop();

  const { delegate, client } = await startDelegate({ dataDir, env: { KESTRUNE_DEV_PASSPHRASE: passphrase } });
  t.after(() => client.close());
  const answer = await client.request('unlock', { passphrase });
  assert.equal(answer.created_new_identity, false);
  await lockStatusWhen(client, (status) => !status.locked);
  // Whichever came second found the identity unlocked and did nothing; give the start-up
  // task the time of its key derivation to show a second completion if there were one.
  await sleep(1000);
  assert.equal(count(delegate, /delegate identity ready/), 1);
  assert.doesNotMatch(delegate.output(), /ERROR/);
});

test('at a terminal the start-up task asks for the passphrase with echo off and unlocks', async (t) => {
  const dataDir = tempDir('delegate');
  const mistyped = 'not the same words';
  const created = await startDelegate({ dataDir, terminal: true });
  t.after(() => created.client.close());
  await created.delegate.waitForText(/Create a passphrase to protect your Kestrune identity: /);
  created.delegate.type(`${passphrase}\n`);
  await created.delegate.waitForText(/Confirm passphrase: /);
  created.delegate.type(`${mistyped}\n`);
  await created.delegate.waitForText(/didn't match - try again\.[\s\S]*Create a passphrase/);
  created.delegate.type(`${passphrase}\n`);
  await created.delegate.waitForText(/didn't match[\s\S]*Confirm passphrase: /);
  created.delegate.type(`${passphrase}\n`);
  await created.delegate.waitForLine(/Freenet publisher identity ready/, 20000);
  assert.deepEqual(await lockStatusWhen(created.client, (status) => !status.locked), {
    has_existing_identity: true,
    locked: false,
  });
  assert.equal(statSync(created.delegate.keyPath).size, 108);
  const pubkey = await created.delegate.publisherPubkey();
  await created.delegate.stop();

  const reopened = await startDelegate({ dataDir, terminal: true });
  t.after(() => reopened.client.close());
  await reopened.delegate.waitForText(/Enter passphrase to unlock your Kestrune identity: /);
  reopened.delegate.type(`${passphrase}\n`);
  assert.equal(await reopened.delegate.publisherPubkey(20000), pubkey);
  await lockStatusWhen(reopened.client, (status) => !status.locked);

  for (const { delegate } of [created, reopened]) {
    assert.ok(!delegate.program.transcript.includes(passphrase), delegate.program.transcript);
    assert.ok(!delegate.program.transcript.includes(mistyped), delegate.program.transcript);
  }
});
