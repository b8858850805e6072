// Proves following and the network views with two users on one stand-in node: each follows
// the other and reads the other's posts, profile and avatar; the Home and Latest feeds hold
// both users' posts newest first; with the node stopped every view answers from the archive;
// and records whose signatures do not verify, planted on the node, never reach a view.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { promisify } from 'node:util';
import { Node, binDir, sleep, startUnlockedDelegate } from './lib/harness.mjs';

const png = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 9]);
const avatarUrl = `data:image/png;base64,${png.toString('base64')}`;

let node;
let ada;
let bo;

// Sets up an unlocked user with a profile, an avatar and posts.
async function user(started, name, posts) {
  const { author_pubkey } = await started.client.request('get_profile');
  const update = { display_name: name, bio: `${name} writes`, avatar_data_url: avatarUrl };
  const profile = await started.client.request('update_profile', update);
  const published = [];
  for (const title of posts) {
    published.push(await started.client.request('publish_post', { title, summary: `by ${name}`, markdown: `# ${title}` }));
  }
  return { ...started, key: author_pubkey, avatar: profile.avatar_freenet_key, published };
}

before(async () => {
  node = await new Node().start();
  const started = [await startUnlockedDelegate({ node }), await startUnlockedDelegate({ node })];
  // The profile contract keeps only a newer profile than the one the unlock put: a second later.
  await sleep(1100);
  ada = await user(started[0], 'Ada', ['Ada one', 'Ada two']);
  bo = await user(started[1], 'Bo', ['Bo one']);
});

after(async () => {
  for (const someone of [ada, bo]) {
    someone?.client.close();
    await someone?.delegate.dispose();
  }
  await node?.dispose();
});

const titles = (feed) => feed.map((item) => item.title);
// Posts of one second may come in either order from the archive.
const canonical = (feed) => [...feed].sort((a, b) => b.published_at - a.published_at || a.post_id.localeCompare(b.post_id));

test('two users follow each other and read each other', async () => {
  await assert.rejects(ada.client.request('follow_publisher', { author_pubkey: ada.key }), {
    message: "that's your own publication - you're already in your own Home feed",
  });
  const followed = await ada.client.request('follow_publisher', { author_pubkey: bo.key.toUpperCase() });
  assert.deepEqual({ ...followed, followed_at: 0 }, {
    author_pubkey: bo.key.toUpperCase(), avatar_freenet_key: bo.avatar, bio: 'Bo writes', display_name: 'Bo', followed_at: 0,
  });
  await bo.client.request('follow_publisher', { author_pubkey: ada.key });
  assert.deepEqual((await ada.client.request('list_followed_publishers')).map((row) => row.author_pubkey), [bo.key]);

  const adaHome = await ada.client.request('get_following_feed');
  assert.deepEqual(titles(adaHome), ['Bo one']);
  assert.deepEqual(
    { ...adaHome[0], published_at: 0 },
    { author_avatar_freenet_key: bo.avatar, author_display_name: 'Bo', author_pubkey: bo.key, is_own: false,
      post_contract_id: bo.published[0].post_contract_id, post_id: bo.published[0].post_id, published_at: 0,
      summary: 'by Bo', title: 'Bo one' },
  );
  assert.deepEqual(new Set(titles(await bo.client.request('get_following_feed'))), new Set(['Ada one', 'Ada two']));

  const page = await bo.client.request('get_publisher_profile', { author_pubkey: ada.key });
  assert.equal(page.display_name, 'Ada');
  assert.equal(page.is_following, true);
  assert.equal(page.is_own, false);
  assert.equal(page.posts.length, 2);
  const body = await bo.client.request('get_remote_post', { post_contract_id: ada.published[1].post_contract_id });
  assert.equal(body.markdown, '# Ada two');
  const avatar = await bo.client.request('get_remote_avatar', { avatar_freenet_key: ada.avatar });
  assert.equal(avatar.avatar_data_url, avatarUrl);

  await assert.rejects(ada.client.request('follow_publisher', { author_pubkey: '11'.repeat(32) }), {
    message: "no publisher profile found for that pubkey - double check it's correct and that publisher has actually published something",
  });
});

test('the Latest feed holds both users, newest first, with their avatars', async () => {
  const latest = await bo.client.request('get_latest_feed');
  const ours = latest.filter((item) => [ada.key, bo.key].includes(item.author_pubkey));
  assert.deepEqual(new Set(titles(ours)), new Set(['Ada one', 'Ada two', 'Bo one']));
  const times = latest.map((item) => item.published_at);
  assert.deepEqual(times, [...times].sort((a, b) => b - a));
  const own = ours.find((item) => item.title === 'Bo one');
  assert.equal(own.is_own, true);
  assert.equal(own.author_avatar_freenet_key, bo.avatar);
  assert.equal(ours.find((item) => item.title === 'Ada one').author_avatar_freenet_key, ada.avatar,
    "the avatar of Ada's archived profile");
});

test('records whose signatures do not verify are dropped', async () => {
  const tool = path.join(binDir, 'kestrune-e2e-plant-forged');
  const { stdout } = await promisify(execFile)(tool, [node.url, ada.key]);
  const planted = JSON.parse(stdout);

  const home = await bo.client.request('get_following_feed');
  assert.ok(!home.some((item) => item.post_id === planted.forged_post_id), 'forged header in the Home feed');
  const page = await bo.client.request('get_publisher_profile', { author_pubkey: ada.key });
  assert.ok(!page.posts.some((item) => item.post_id === planted.forged_post_id), 'forged header on the page');
  const latest = await bo.client.request('get_latest_feed');
  assert.ok(!latest.some((item) => item.post_id === planted.forged_entry_post_id), 'forged entry in Latest');
  // The forged header went to Ada's existing index as an update, which the index contract
  // refuses for a header its publisher did not sign: the delegate never meets it. Its own check
  // of headers that do reach it (an index first put with them) is tested with the readers.
  await bo.delegate.waitForLine(/WARN.*dropping global directory entry with an invalid signature/);

  await assert.rejects(bo.client.request('follow_publisher', { author_pubkey: planted.lax_profile_pubkey }), {
    message: 'looking up that publisher\'s profile on the network',
  });
  await assert.rejects(bo.client.request('get_publisher_profile', { author_pubkey: planted.lax_profile_pubkey }), {
    message: 'no publisher profile found for that pubkey',
  });
});

test('with the node stopped every view answers from the archive', async () => {
  const live = {
    home: await bo.client.request('get_following_feed'),
    latest: await bo.client.request('get_latest_feed'),
    page: await bo.client.request('get_publisher_profile', { author_pubkey: ada.key }),
  };
  await node.stop();
  try {
    assert.deepEqual(canonical(await bo.client.request('get_following_feed')), canonical(live.home));
    assert.deepEqual(canonical(await bo.client.request('get_latest_feed')), canonical(live.latest));
    const page = await bo.client.request('get_publisher_profile', { author_pubkey: ada.key });
    assert.deepEqual({ ...page, posts: canonical(page.posts) }, { ...live.page, posts: canonical(live.page.posts) });
    assert.equal(
      (await bo.client.request('get_remote_post', { post_contract_id: ada.published[1].post_contract_id })).markdown,
      '# Ada two',
    );
    assert.equal(
      (await bo.client.request('get_remote_avatar', { avatar_freenet_key: ada.avatar })).avatar_data_url,
      avatarUrl,
    );
    await assert.rejects(bo.client.request('get_remote_post', { post_contract_id: ada.published[0].post_contract_id }), {
      message: 'fetching remote PostDataContract state',
    });
    await bo.delegate.waitForLine(/WARN.*fetching a followed publisher's posts failed - falling back to their cached posts/);
    await bo.delegate.waitForLine(/WARN.*fetching remote post live failed - serving cached copy/);
  } finally {
    await node.start();
  }
});
