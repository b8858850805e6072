// The remaining views of the built page against real services: a second user, with a
// delegate of their own on the same stand-in node, is followed by pasted key, read on their
// publisher page and unfollowed; an avatar chosen in Settings shows in Profile; search finds
// a post and a publisher; and the network card follows the node and the service.
import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { Node, startUnlockedDelegate } from '../../tests/e2e/lib/harness.mjs';
import { PageSession } from './lib/session.mjs';

const LONG = 120000;
const AVATAR_FILE = path.join(import.meta.dirname, '../public/logo.png');

// Records each worker that the page starts from now on, whether it answered and whether it
// failed to run.
function watchWorkers(page) {
  return page.evaluate(() => {
    const NativeWorker = window.Worker;
    window.startedWorkers = [];
    window.Worker = class extends NativeWorker {
      constructor(...args) {
        super(...args);
        const record = { answered: false, failed: false };
        window.startedWorkers.push(record);
        this.addEventListener('message', () => (record.answered = true));
        this.addEventListener('error', () => (record.failed = true));
      }
    };
  });
}

let node;
let peerNode;
let other;
let otherKey;
let session;

before(async () => {
  // A peer for the node, so that the node reports a peer connection.
  peerNode = await new Node().start();
  node = await new Node({ peers: [peerNode.peerUrl] }).start();

  other = await startUnlockedDelegate({ node, passphrase: 'the other one' });
  await other.client.request('update_profile', { display_name: 'Tidewatch', bio: 'Coastal tide tables' });
  await other.client.request('publish_post', {
    title: 'Neap tide observations',
    summary: 'Low water at the harbour mouth',
    markdown: 'The **neap** tide was 1.2 m.',
  });
  otherKey = (await other.client.request('get_profile')).author_pubkey;

  session = await PageSession.start({ node, name: 'views' });
  const { page } = session;
  await session.open();
  await page.getByPlaceholder('Passphrase', { exact: true }).fill('mine');
  await page.getByPlaceholder('Confirm passphrase').fill('mine');
  await page.getByRole('button', { name: 'Create identity' }).click();
  await page.getByRole('button', { name: 'Continue to Kestrune' }).click({ timeout: LONG });
  await page.getByPlaceholder('Display name').fill('Harbour Log');
  await page.getByRole('button', { name: 'Get started' }).click();
  await page.getByRole('dialog').waitFor({ state: 'detached', timeout: LONG });
});

after(async () => {
  await session?.dispose();
  await other?.client.close();
  await other?.delegate.dispose();
  await node?.dispose();
  await peerNode?.dispose();
});

test('follows the second user by pasted key, reads their page and unfollows', async () => {
  const { page } = session;
  const nav = page.getByRole('navigation');
  await nav.getByRole('button', { name: 'Following' }).click();
  await page.getByText("You're not following anyone yet. Paste a publisher's pubkey above to get started.").waitFor();
  const keyField = page.getByRole('textbox', { name: "Publisher's pubkey (hex)" });

  await keyField.fill('not a key');
  await page.getByRole('button', { name: 'Follow', exact: true }).click();
  await page.getByText(/expected 64 hex chars, got 9/).waitFor();
  assert.equal(await keyField.inputValue(), 'not a key');

  await keyField.fill(`  ${otherKey}  `);
  await keyField.press('Enter');
  const row = page.getByRole('button', { name: /Tidewatch/ });
  await row.waitFor({ timeout: LONG });
  assert.equal(await keyField.inputValue(), '');
  await page.getByText(`${otherKey.slice(0, 8)}…${otherKey.slice(-6)}`).waitFor();
  await session.shot('following');

  await row.click();
  await page.getByRole('heading', { level: 2, name: 'Tidewatch' }).waitFor({ timeout: LONG });
  await page.getByText('Coastal tide tables').waitFor();
  const main = page.getByRole('main');
  await main.getByRole('button', { name: 'Following', exact: true }).waitFor();
  await session.shot('publisher');
  await watchWorkers(page);
  await page.getByRole('button', { name: /Neap tide observations/ }).click();
  await page.getByText('tide was 1.2 m.').waitFor({ timeout: LONG });
  // The body was parsed on a worker, which ran and answered.
  assert.deepEqual(await page.evaluate(() => window.startedWorkers), [{ answered: true, failed: false }]);
  await session.shot('publisher-post');
  await page.getByRole('button', { name: '← Back to feed' }).click();

  await main.getByRole('button', { name: 'Following', exact: true }).click();
  await main.getByRole('button', { name: 'Follow', exact: true }).waitFor();
  await page.getByRole('button', { name: '← Back' }).click();
  await page.getByText(/^You're not following anyone yet/).waitFor();
});

test('an avatar chosen in Settings shows in Profile', async () => {
  const { page } = session;
  await page.getByRole('navigation').getByRole('button', { name: 'Settings' }).click();
  await page.getByRole('button', { name: 'Upload avatar' }).waitFor();
  await page.getByLabel('Avatar image file').setInputFiles(AVATAR_FILE);
  await page.getByRole('button', { name: 'Change avatar' }).last().waitFor();
  await page.getByRole('button', { name: 'Save' }).click();
  await page.getByText('Saved.', { exact: true }).waitFor({ timeout: LONG });
  await session.shot('settings');

  await page.getByRole('navigation').getByRole('button', { name: 'Profile' }).click();
  await page.getByRole('heading', { name: 'Harbour Log' }).waitFor();
  const avatar = page.locator('header img').first();
  await avatar.waitFor();
  assert.match(await avatar.getAttribute('src'), /^data:image\/png;base64,iVBORw0KGgo/);
  await session.shot('profile-avatar');
});

test('search finds a post and a publisher from the Latest feed', async () => {
  const { page } = session;
  const search = page.getByRole('searchbox', { name: 'Search Kestrune' });
  await search.fill('TIDE');
  await page.getByRole('heading', { name: 'Publishers' }).waitFor({ timeout: LONG });
  await page.getByRole('button', { name: /Neap tide observations/ }).waitFor();
  await session.shot('search');
  await page.getByRole('button', { name: 'Tidewatch', exact: true }).click();
  await page.getByRole('heading', { level: 2, name: 'Tidewatch' }).waitFor({ timeout: LONG });
  assert.equal(await search.inputValue(), '');

  await search.fill('neap');
  await page.getByRole('button', { name: /Neap tide observations/ }).click({ timeout: LONG });
  await page.getByText('tide was 1.2 m.').waitFor({ timeout: LONG });
  await page.getByRole('button', { name: '← Back to feed' }).click();
});

test('the network card follows the node and the service', async () => {
  const { page } = session;
  const card = page.locator('section').filter({ hasText: 'Freenet Network' });
  await card.getByText('Connected (1 peer)').waitFor({ timeout: LONG });
  await session.shot('network-connected');

  await node.stop();
  await card.getByText("Can't reach your Freenet node").waitFor({ timeout: LONG });
  await session.shot('network-node-stopped');

  await session.delegate.stop();
  await card.getByText('Delegate unreachable').waitFor({ timeout: LONG });
  await card.getByText("The local Kestrune delegate isn't answering, so its Freenet connection can't be checked.").waitFor();
  await session.shot('network-service-stopped');
});
