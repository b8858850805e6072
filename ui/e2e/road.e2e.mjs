// A new user's road through the built page against the real delegate service and the
// stand-in node: create the identity, keep the passphrase file, name the publication,
// publish a post, find it in Latest and read it; then come back and unlock.
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { after, before, test } from 'node:test';
import { Node } from '../../tests/e2e/lib/harness.mjs';
import { PageSession } from './lib/session.mjs';

const PASSPHRASE = ' river gauge 42 ';
const UNLOCK_TIMEOUT = 120000;

let node;
let session;

before(async () => {
  node = await new Node().start();
  session = await PageSession.start({ node, name: 'road' });
});

after(async () => {
  await session?.dispose();
  await node?.dispose();
});

test('a new user creates an identity and keeps the passphrase file', async () => {
  const { page } = session;
  await session.open();
  await page.getByRole('heading', { name: 'Protect your Kestrune identity' }).waitFor();
  await session.shot('create-identity');

  await page.getByPlaceholder('Passphrase', { exact: true }).fill(PASSPHRASE);
  await page.getByPlaceholder('Confirm passphrase').fill(PASSPHRASE);
  await page.getByRole('button', { name: 'Create identity' }).click();
  await page.getByRole('heading', { name: 'Save your passphrase' }).waitFor({ timeout: UNLOCK_TIMEOUT });
  await session.shot('save-passphrase');

  const [download] = await Promise.all([
    page.waitForEvent('download'),
    page.getByRole('button', { name: 'Download as .txt' }).click(),
  ]);
  assert.equal(download.suggestedFilename(), 'kestrune-passphrase.txt');
  const lines = (await readFile(await download.path(), 'utf8')).split('\n');
  assert.equal(lines[0], 'Kestrune passphrase');
  assert.match(lines[1], /^Saved: \d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
  assert.equal(lines[3], PASSPHRASE);

  await page.getByRole('button', { name: 'Continue to Kestrune' }).click();
});

test('the new user names the publication in the welcome dialog', async () => {
  const { page } = session;
  const dialog = page.getByRole('dialog');
  await dialog.getByRole('heading', { name: 'Welcome to Kestrune' }).waitFor();
  await session.shot('welcome');
  await dialog.getByPlaceholder('Display name').fill('River Notes');
  await dialog.getByRole('button', { name: 'Get started' }).click();
  await dialog.waitFor({ state: 'detached' });
  await page.getByRole('heading', { name: 'Home' }).waitFor();
  await session.shot('home');
});

test('a published post appears in Latest and opens', async () => {
  const { page } = session;
  await page.getByRole('button', { name: 'New post' }).click();
  await page.getByPlaceholder('Title').fill('Spring flood readings');
  await page.getByPlaceholder('One-line summary (shown unencrypted in the feed)').fill('The gauges at the upper weir');
  await page.getByRole('textbox', { name: 'Article in Markdown' }).fill('# Readings\n\nThe **upper weir** rose 40 cm.');
  await page.getByRole('button', { name: 'Publish' }).click();
  const published = page.getByText(/^Published \(post [0-9a-f]{8}…\)\. Check the Profile tab\.$/);
  await published.waitFor({ timeout: UNLOCK_TIMEOUT });
  await session.shot('published');

  await page.getByRole('navigation').getByRole('button', { name: 'Latest' }).click();
  const row = page.getByRole('button', { name: /Spring flood readings/ });
  await row.waitFor();
  await page.getByText('You', { exact: true }).first().waitFor();
  await session.shot('latest');
  await row.click();
  await page.getByRole('heading', { level: 2, name: 'Spring flood readings' }).waitFor();
  await page.getByText('upper weir').waitFor();
  await session.shot('post');
  await page.getByRole('button', { name: '← Back to feed' }).click();
  await row.waitFor();
});

test('the post is listed on the Profile tab', async () => {
  const { page } = session;
  await page.getByRole('navigation').getByRole('button', { name: 'Profile' }).click();
  await page.getByRole('heading', { name: 'River Notes' }).waitFor();
  await page.getByRole('button', { name: /Spring flood readings/ }).waitFor();
  await session.shot('profile');
});

test('a returning user unlocks with the same passphrase', async () => {
  const { page } = session;
  await session.delegate.restart();
  await session.open();
  await page.getByRole('heading', { name: 'Unlock Kestrune' }).waitFor();
  await page.getByPlaceholder('Passphrase').fill('not it');
  await page.getByPlaceholder('Passphrase').press('Enter');
  await page.getByText('wrong passphrase, or the identity file is corrupt').waitFor({ timeout: UNLOCK_TIMEOUT });
  await session.shot('unlock-refused');

  await page.getByPlaceholder('Passphrase').fill(PASSPHRASE);
  await page.getByRole('button', { name: 'Unlock' }).click();
  await page.getByRole('heading', { name: 'Home' }).waitFor({ timeout: UNLOCK_TIMEOUT });
  assert.equal(await page.getByRole('dialog').count(), 0);
  await session.shot('unlocked');
});
