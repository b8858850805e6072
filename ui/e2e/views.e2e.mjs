// The remaining views of the built page against real services: a second user, with a
// delegate of their own on the same stand-in node, is followed by pasted key, read on their
// publisher page and unfollowed; an avatar chosen in Settings shows in Profile; search finds
// a post and a publisher; a post's picture is fetched only on the reader's click; and the
// network card follows the node and the service.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import http from 'node:http';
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

// A server of pictures on 127.0.0.1 that counts the requests it is sent.
async function servePictures() {
  const picture = readFileSync(AVATAR_FILE);
  const pictures = { requests: [] };
  pictures.server = http.createServer((request, response) => {
    pictures.requests.push(request.url);
    response.writeHead(200, { 'Content-Type': 'image/png', 'Access-Control-Allow-Origin': '*' });
    response.end(picture);
  });
  await new Promise((resolve) => pictures.server.listen(0, '127.0.0.1', resolve));
  pictures.origin = `http://127.0.0.1:${pictures.server.address().port}`;
  return pictures;
}

let pictures;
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
  pictures = await servePictures();
  await other.client.request('publish_post', {
    title: 'Harbour chart',
    summary: 'The soundings drawn',
    markdown: `The chart:\n\n![soundings at low water](${pictures.origin}/chart.png)\n\nDrawn at dawn.`,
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
  pictures?.server.closeAllConnections();
  await new Promise((resolve) => (pictures ? pictures.server.close(resolve) : resolve()));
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

test("a post's picture is fetched only when the reader clicks its placeholder", async () => {
  const { page } = session;
  await page.getByRole('searchbox', { name: 'Search Kestrune' }).fill('chart');
  await page.getByRole('button', { name: /Harbour chart/ }).click({ timeout: LONG });
  await page.getByText('Drawn at dawn.').waitFor({ timeout: LONG });
  const placeholder = page.getByRole('button', { name: /Image from 127\.0\.0\.1:\d+/ });
  await placeholder.getByText('soundings at low water').waitFor();
  // No other road reaches the server either: the page's policy stops an element or a style
  // that names it.
  await page.evaluate((origin) => {
    const picture = document.createElement('img');
    picture.src = `${origin}/planted.png`;
    const styled = document.createElement('div');
    styled.style.cssText = `width:10px;height:10px;background-image:url(${origin}/styled.png)`;
    document.body.append(picture, styled);
  }, pictures.origin);
  await page.waitForTimeout(1000);
  assert.deepEqual(pictures.requests, []);
  await session.shot('picture-placeholder');

  await placeholder.click();
  const picture = page.getByRole('img', { name: 'soundings at low water' });
  await picture.waitFor();
  assert.match(await picture.getAttribute('src'), /^blob:/);
  assert.ok(await picture.evaluate((element) => element.complete && element.naturalWidth > 0));
  assert.deepEqual(pictures.requests, ['/chart.png']);
  await session.shot('picture-loaded');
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
