// The desktop program as a user meets it: the real `kestrune` window with the real page,
// the real delegate service and the stand-in node, on a private X server and session bus,
// driven through WebKit's WebDriver. The delegate service starts seconds late, as on a slow
// machine; a second user on the same node is followed; the window is closed without and
// with a tray host.
import assert from 'node:assert/strict';
import { existsSync, readdirSync, readFileSync, renameSync, rmSync, statSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { Delegate, sleep, waitUntilPortFree } from '../../../tests/e2e/lib/harness.mjs';
import { DesktopSession } from './lib/desktop_session.mjs';

const PASSPHRASE = ' harbour light 7 ';
const LONG = 120000;
const NODE_PORT = 7509;
const SERVICE_PORT = 47021;
// Longer than the page used to wait: it asked once and went on as if unlocked.
const DELEGATE_DELAY_SECONDS = 4;

let session;
let program;
let driver;
let other;
let postTitle;

before(async () => {
  await waitUntilPortFree(SERVICE_PORT);
  await waitUntilPortFree(NODE_PORT);
  session = await DesktopSession.start({ name: 'window', delegateDelaySeconds: DELEGATE_DELAY_SECONDS });
});

after(async () => {
  await other?.dispose();
  await program?.stop();
  await session?.dispose();
});

test('the passphrase screen appears although the delegate service starts late', async () => {
  program = await session.launch({ automation: true });
  driver = await session.attachWebDriver();
  assert.equal(await driver.url(), 'kestrune://localhost/index.html');
  await driver.waitForText('Protect your Kestrune identity', 60000);
  assert.match(program.output, /\[delegate\].*listening/);
  await session.shot('create-identity');
});

test('a new identity is created and its passphrase file is saved privately, never overwritten', async () => {
  await driver.typeInto('input[placeholder="Passphrase"]', PASSPHRASE);
  await driver.typeInto('input[placeholder="Confirm passphrase"]', PASSPHRASE);
  await driver.clickButton('Create identity');
  await driver.waitForText('Save your passphrase', LONG);
  await session.shot('save-passphrase');

  const first = path.join(session.downloads, 'kestrune-passphrase.txt');
  await driver.clickButton('Download as .txt');
  const saved = await session.waitForNotification((call) => call.summary === 'Download saved');
  assert.equal(saved.body, `Saved to ${first}`);
  assert.equal(statSync(first).mode & 0o777, 0o600);
  const lines = readFileSync(first, 'utf8').split('\n');
  assert.equal(lines[0], 'Kestrune passphrase');
  assert.match(lines[1], /^Saved: \d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
  assert.equal(lines[3], PASSPHRASE);
  const firstText = readFileSync(first, 'utf8');

  await sleep(5); // a later "Saved:" time, so that an overwrite would show
  await driver.clickButton('Download as .txt');
  const second = path.join(session.downloads, 'kestrune-passphrase (2).txt');
  await session.waitForNotification((call) => call.body === `Saved to ${second}`);
  assert.equal(statSync(second).mode & 0o777, 0o600);
  assert.equal(readFileSync(second, 'utf8').split('\n')[3], PASSPHRASE);
  assert.equal(readFileSync(first, 'utf8'), firstText);
  assert.equal(await driver.url(), 'kestrune://localhost/index.html');

  // A download folder that cannot be written to: the user is told, nothing is saved.
  const kept = `${session.downloads}.kept`;
  renameSync(session.downloads, kept);
  writeFileSync(session.downloads, 'not a folder');
  await driver.clickButton('Download as .txt');
  const failed = await session.waitForNotification((call) => call.summary === 'Download failed');
  assert.match(failed.body, /^kestrune-passphrase\.txt could not be saved: creating the download folder /);
  rmSync(session.downloads);
  renameSync(kept, session.downloads);
  assert.deepEqual(readdirSync(session.downloads).sort(), ['kestrune-passphrase (2).txt', 'kestrune-passphrase.txt']);

  await driver.clickButton('Continue to Kestrune');
  await driver.waitForText('Welcome to Kestrune');
  await driver.typeInto('input[placeholder="Display name"]', 'Harbour Log');
  await driver.clickButton('Get started');
  await driver.until('the welcome dialog to close', async () => !(await driver.bodyText()).includes('Welcome to Kestrune'), LONG);
});

test('a published post shows in Latest, and its link goes to the desktop handler', async () => {
  postTitle = 'Lighthouse keeping notes';
  await driver.clickButton('New post');
  await driver.typeInto('input[placeholder="Title"]', postTitle);
  await driver.typeInto('input[placeholder="One-line summary (shown unencrypted in the feed)"]', 'Lamps and logs');
  await driver.typeInto('.cm-content', 'See [the tide tables](https://example.org/tides) first.');
  await driver.clickButton('Publish');
  await driver.waitForText('Published', LONG);

  await driver.clickButton('Latest');
  const entry = await driver.until('the post in Latest', async () => {
    const [found] = await driver.find('xpath', `//button[contains(normalize-space(), ${JSON.stringify(postTitle)})]`);
    return found;
  }, LONG);
  await session.shot('latest');
  await entry.click();
  const link = await driver.css('a[href="https://example.org/tides"]', LONG);
  await session.shot('post');
  await link.click();
  await driver.until('the link to reach the handler', async () => existsSync(session.linksFile), 30000);
  assert.equal(readFileSync(session.linksFile, 'utf8'), 'https://example.org/tides\n');
  await sleep(500);
  assert.equal(await driver.url(), 'kestrune://localhost/index.html');
  assert.ok((await driver.bodyText()).includes('the tide tables'));
});

test("a followed user's new post is announced as a desktop notification", async () => {
  other = new Delegate({ nodeUrl: `ws://127.0.0.1:${NODE_PORT}/v1/contract/command?encodingProtocol=native` });
  await other.start();
  const client = await other.connect();
  await client.request('unlock', { passphrase: 'the other one' });
  await client.request('update_profile', { display_name: 'Tidewatch', bio: 'Coastal tide tables' });
  await client.request('publish_post', { title: 'First tide', summary: 'Before following', markdown: 'Early.' });
  const otherKey = (await client.request('get_profile')).author_pubkey;

  await driver.clickButton('Following');
  await driver.typeInto('input[placeholder="Publisher\'s pubkey (hex)"]', otherKey);
  await driver.clickButton('Follow');
  await driver.waitForText('Tidewatch', LONG);
  await session.shot('following');
  // The watcher records what it finds when it starts following, without announcing it.
  await sleep(3000);

  await client.request('publish_post', { title: 'Spring tide tonight', summary: 'High water at 21:40', markdown: 'Very high.' });
  const announced = await session.waitForNotification((call) => call.summary === 'New from Tidewatch', LONG);
  assert.equal(announced.body, 'Spring tide tonight');
  assert.equal(announced.app_name, 'kestrune');
  await client.close();
});

test('without a tray host, closing the window ends Kestrune and its side programs', async () => {
  assert.match(program.output, /No tray shows Kestrune's icon: closing the window quits Kestrune\./);
  await session.closeWindow();
  const end = await program.waitForExit(30000);
  assert.deepEqual(end, { code: 0, signal: null });
  await waitUntilPortFree(SERVICE_PORT, 15000);
  await waitUntilPortFree(NODE_PORT, 15000);
  await driver.until('every program of the session to end', async () => session.programsRunning().length === 0, 15000)
    .catch((error) => {
      throw new Error(`${error.message}\nstill running: ${JSON.stringify(session.programsRunning())}`);
    });
  program = null;
});

test('with a tray host, closing hides the window and a second launch shows it again', async () => {
  await session.startTrayHost();
  program = await session.launch();
  await program.waitForOutput(/A tray shows Kestrune's icon: closing the window hides it to the tray\./, 30000);
  await session.waitForWindowState('viewable');
  await session.waitForPage();
  await session.closeWindow();
  await session.waitForWindowState('unmapped');
  await sleep(1000);
  assert.ok(program.running, 'the program keeps running behind the tray');
  await session.shot('hidden-to-tray');

  const second = await session.launch();
  assert.deepEqual(await second.waitForExit(30000), { code: 0, signal: null });
  await session.waitForWindowState('viewable');
  await session.waitForPage();
  await session.shot('shown-again');

  // The tray host goes away: from then on closing quits.
  await session.stopTrayHost();
  await program.waitForOutput(/hides it to the tray\.\n(.|\n)*No tray shows Kestrune's icon/, 30000);
  await session.closeWindow();
  assert.deepEqual(await program.waitForExit(30000), { code: 0, signal: null });
  await waitUntilPortFree(SERVICE_PORT, 15000);
  program = null;
});
