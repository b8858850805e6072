// The delegate service's answers for the feed benchmarks: an unlocked identity and a Latest
// feed of 1,000 posts. Used inside the browser's WebSocket route by first-feed.mjs and by
// the desktop benchmark's stand-in service.
export const POSTS = 1000;
const now = Math.floor(Date.now() / 1000);

// Post `i` of a bench feed, `age` seconds old.
function post(i, title, age) {
  return {
    post_id: i.toString(16).padStart(32, '0'),
    title,
    summary: 'Readings from the upstream stations, with the raw tables attached below.',
    published_at: now - age,
    author_pubkey: (i % 40).toString(16).padStart(64, 'a'),
    author_display_name: `Station ${i % 40}`,
    author_avatar_freenet_key: null,
    is_own: false,
    post_contract_id: `Contract${i}`,
  };
}

export const latestFeed = Array.from({ length: POSTS }, (_, i) =>
  post(i, `Field notes number ${i}: what the river gauges recorded this week`, i * 600),
);

// A feed of any length for the long-list benchmark. Titles come in three lengths, so that
// cards wrap to one, two or three lines and differ in height as real ones do.
const TITLES = [
  'Field notes number {i}: what the river gauges recorded this week',
  'Field notes number {i}',
  'Field notes number {i}: what the river gauges recorded this week, with the upstream stations, the tide tables of the estuary and the readings of the harbour mouth set side by side',
];

export function feedOf(count) {
  return Array.from({ length: count }, (_, i) => post(i, TITLES[i % 7 === 3 ? 2 : i % 3 === 1 ? 1 : 0].replace('{i}', i), i * 60));
}

export const answers = {
  lock_status: { locked: false, has_existing_identity: true },
  get_profile: { display_name: 'Bench', bio: '', avatar_data_url: null, avatar_freenet_key: null, author_pubkey: 'f'.repeat(64) },
  get_following_feed: [],
  get_latest_feed: latestFeed,
  get_network_status: { state: 'connected', freenet_connected: true, peer_count: 3, node_peer_id: null, last_successful_operation_secs_ago: 1, last_error: null, query_error: null },
  list_followed_publishers: [],
};
