// The delegate service's stand-in for the desktop benchmark's scrolling run: answers the
// page's requests on 127.0.0.1:47021 with an unlocked identity and a Latest feed of 1000
// posts, as ui/bench/first-feed.mjs does inside the browser. Uses the page's own ws package.
//
//   node desktop/bench/feed_stand_in.mjs <ui-dir>
import path from 'node:path';
import { createRequire } from 'node:module';

const require = createRequire(path.join(path.resolve(process.argv[2] ?? 'ui'), 'package.json'));
const { WebSocketServer } = require('ws');

const POSTS = 1000;
const now = Math.floor(Date.now() / 1000);
const latestFeed = Array.from({ length: POSTS }, (_, i) => ({
  post_id: i.toString(16).padStart(32, '0'),
  title: `Field notes number ${i}: what the river gauges recorded this week`,
  summary: 'Readings from the upstream stations, with the raw tables attached below.',
  published_at: now - i * 600,
  author_pubkey: (i % 40).toString(16).padStart(64, 'a'),
  author_display_name: `Station ${i % 40}`,
  author_avatar_freenet_key: null,
  is_own: false,
  post_contract_id: `Contract${i}`,
}));

const answers = {
  lock_status: { locked: false, has_existing_identity: true },
  get_profile: { display_name: 'Bench', bio: '', avatar_data_url: null, avatar_freenet_key: null, author_pubkey: 'f'.repeat(64) },
  get_following_feed: [],
  get_latest_feed: latestFeed,
  get_network_status: { state: 'connected', freenet_connected: true, peer_count: 3, node_peer_id: null, last_successful_operation_secs_ago: 1, last_error: null, query_error: null },
  list_followed_publishers: [],
};

const server = new WebSocketServer({ host: '127.0.0.1', port: 47021 });
server.on('connection', (socket) => {
  socket.on('message', (text) => {
    const { id, op } = JSON.parse(text);
    socket.send(JSON.stringify({ id, result: answers[op] ?? null }));
  });
});
