// The post watcher seen from the pages: a follower's delegate and a publisher's delegate on
// the stand-in node, with WebSocket clients as pages. Following a publisher announces none of
// their existing posts; each later post is announced once, by notification or by poll; a post
// seen while no page is connected is announced to the next page; a restart announces nothing
// old; the node going away and coming back; two users on two linked nodes.
import assert from 'node:assert/strict';
import { after, test } from 'node:test';
import { Node, sleep, startUnlockedDelegate } from './lib/harness.mjs';

// Short periods for the follower's watcher, so that polls and reconnections come in seconds.
const pollMs = 1500;
const watcherEnv = { KESTRUNE_TEST_WATCHER_POLL_MS: String(pollMs), KESTRUNE_TEST_WATCHER_PAUSE_MS: '300' };
const isNewPost = (event) => event.event === 'new_post';

const disposables = [];
after(async () => {
  for (const item of disposables.reverse()) await item.dispose();
});

async function startNode(options) {
  const node = await new Node(options).start();
  disposables.push(node);
  return node;
}

async function startUser(node, env = watcherEnv) {
  const user = await startUnlockedDelegate({ node, env });
  disposables.push(user.delegate);
  user.pubkey = (await user.client.request('get_profile')).author_pubkey;
  return user;
}

function publish(user, title) {
  return user.client.request('publish_post', { title, summary: `About ${title}`, markdown: `# ${title}` });
}

// Follows `publisher` and waits until the follower's watcher has primed and subscribed them.
async function follow(follower, publisher) {
  await follower.client.request('follow_publisher', { author_pubkey: publisher.pubkey });
  await follower.delegate.waitForLine(/primed a followed publisher/, 20000);
  await follower.delegate.waitForLine(/watching a followed publisher's index for new posts/, 20000);
}

// Nothing pushed to `client` for a while: more than one poll period.
async function assertNoEvent(client, ms = 2 * pollMs + 500) {
  await sleep(ms);
  assert.deepEqual(client.events.filter(isNewPost), []);
}

function countLines(delegate, pattern) {
  return delegate.output().split('\n').filter((line) => pattern.test(line)).length;
}

async function waitForLines(delegate, pattern, count, timeoutMs = 30000) {
  for (const deadline = Date.now() + timeoutMs; countLines(delegate, pattern) < count; await sleep(50)) {
    assert.ok(Date.now() < deadline, `fewer than ${count} lines matching ${pattern}:\n${delegate.output()}`);
  }
}

test('following announces no existing post; a later post is announced once with the follow\'s name', async () => {
  const node = await startNode();
  const ada = await startUser(node);
  const reader = await startUser(node);
  await publish(ada, 'Old one');
  await publish(ada, 'Old two');

  await follow(reader, ada);
  assert.match(await reader.delegate.waitForLine(/primed a followed publisher/), /existing_posts=2/);
  await assertNoEvent(reader.client);

  const published = await publish(ada, 'Fresh');
  assert.equal(published.network_synced, true);
  const event = await reader.client.nextEvent(isNewPost, 20000);
  const [followed] = await reader.client.request('list_followed_publishers');
  assert.equal(typeof event.published_at, 'number');
  assert.deepEqual(event, {
    author_display_name: followed.display_name,
    author_pubkey: ada.pubkey,
    event: 'new_post',
    post_contract_id: published.post_contract_id,
    post_id: published.post_id,
    published_at: event.published_at,
    summary: 'About Fresh',
    title: 'Fresh',
  });
  // Later notifications repeat the whole index and polls read it again: no second event.
  await publish(ada, 'Fresher');
  assert.equal((await reader.client.nextEvent(isNewPost, 20000)).title, 'Fresher');
  await assertNoEvent(reader.client);

  // An unfollow rebuilds the watcher's subscriptions; the publisher's posts are no longer announced.
  await reader.client.request('unfollow_publisher', { author_pubkey: ada.pubkey });
  await reader.delegate.waitForLine(/a publisher was unfollowed - rebuilding the watcher's subscriptions/, 20000);
  await publish(ada, 'Unseen');
  await assertNoEvent(reader.client);
});

test('a post seen while no page is connected is announced to the next page; a restart announces nothing old', async () => {
  const node = await startNode();
  const ada = await startUser(node);
  const reader = await startUser(node);
  await follow(reader, ada);
  await reader.client.close();

  await publish(ada, 'While away');
  await reader.delegate.waitForLine(/received a live index update from a followed publisher/, 20000);
  await sleep(pollMs + 500); // a poll with no page leaves the post unannounced
  assert.equal(countLines(reader.delegate, /new post from a followed publisher - notifying/), 0);

  const page = await reader.delegate.connect();
  assert.equal((await page.nextEvent(isNewPost, 20000)).title, 'While away');
  await page.close();

  // Posts published while the service is down, and the ones already announced: all old news.
  await reader.delegate.stop();
  await publish(ada, 'While down');
  await reader.delegate.start();
  const again = await reader.delegate.connect();
  await again.request('unlock', { passphrase: 'correct horse battery staple' });
  assert.match(await reader.delegate.waitForLine(/primed a followed publisher/, 20000), /existing_posts=2/);
  await assertNoEvent(again);
  await publish(ada, 'After restart');
  assert.equal((await again.nextEvent(isNewPost, 20000)).title, 'After restart');
  await again.close();
});

test('the watcher keeps trying while the node is down and watches again once it is back', async () => {
  const node = await startNode();
  const ada = await startUser(node);
  const reader = await startUser(node);
  await follow(reader, ada);

  await node.stop();
  await reader.delegate.waitForLine(/post watcher's subscription connection dropped - reconnecting/, 20000);
  await node.start();
  await waitForLines(reader.delegate, /post watcher connected - subscribing to followed publishers/, 2);
  await waitForLines(reader.delegate, /watching a followed publisher's index for new posts/, 2);

  await publish(ada, 'Back online');
  assert.equal((await reader.client.nextEvent(isNewPost, 20000)).title, 'Back online');
  assert.equal(countLines(reader.delegate, /primed a followed publisher/), 1);
  await assertNoEvent(reader.client);
});

test('a reader on a linked node hears of a post published on the other node', async () => {
  const first = await startNode();
  const second = await startNode({ peers: [first.peerUrl] });
  const ada = await startUser(first);
  const reader = await startUser(second);
  await follow(reader, ada);

  await publish(ada, 'Across the link');
  assert.equal((await reader.client.nextEvent(isNewPost, 30000)).title, 'Across the link');
  await assertNoEvent(reader.client);
});
