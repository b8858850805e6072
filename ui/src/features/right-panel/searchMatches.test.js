// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { feedItem } from '../../testing/stubClient.js';
import { searchMatches } from './searchMatches.js';

const key = (n) => String(n).padStart(64, '0');
const post = (n, fields) => feedItem({ post_id: String(n).padStart(32, '0'), author_pubkey: key(n), ...fields });

describe('searchMatches', () => {
  it('matches title, summary or author as a case-blind substring of the trimmed query', () => {
    const feed = [
      post(1, { title: 'the rust belt', summary: '', author_display_name: 'x' }),
      post(2, { title: 'a', summary: 'RUST notes', author_display_name: 'y' }),
      post(3, { title: 'b', summary: '', author_display_name: 'Rusty' }),
      post(4, { title: 'trust', summary: '', author_display_name: 'z' }),
      post(5, { title: 'ru st', summary: '', author_display_name: 'w' }),
    ];
    const { posts } = searchMatches(feed, [], '  Rust ');
    expect(posts.map((p) => p.post_id.slice(-1))).toEqual(['1', '2', '3', '4']);
  });

  it('counts spaces inside the query and does no accent folding', () => {
    const feed = [post(1, { title: 'rust belt' }), post(2, { title: 'rustbelt' }), post(3, { title: 'café' })];
    expect(searchMatches(feed, [], 'rust belt').posts).toHaveLength(1);
    expect(searchMatches(feed, [], 'cafe').posts).toHaveLength(0);
  });

  it('keeps the 8 first matching posts in feed order, own posts included', () => {
    const feed = Array.from({ length: 12 }, (_, i) => post(i, { title: `match ${i}`, is_own: i === 0 }));
    const { posts } = searchMatches(feed, [], 'match');
    expect(posts.map((p) => p.title)).toEqual(Array.from({ length: 8 }, (_, i) => `match ${i}`));
  });

  it('lists followed publishers first, then other feed authors once each, 5 in all, never the user', () => {
    const followed = [
      { author_pubkey: key(1), display_name: 'Ada followed' },
      { author_pubkey: key(9), display_name: 'Someone else' },
      { author_pubkey: key(2), display_name: 'Ada two' },
    ];
    const feed = [
      post(1, { author_display_name: 'Ada in feed' }),
      post(7, { author_display_name: 'Ada me', is_own: true }),
      post(3, { author_display_name: 'Ada three' }),
      { ...post(3, { author_display_name: 'Ada three' }), post_id: 'f'.repeat(32) },
      post(4, { author_display_name: 'Ada four' }),
      post(5, { author_display_name: 'Ada five' }),
      post(6, { author_display_name: 'Ada six' }),
    ];
    const { publishers } = searchMatches(feed, followed, 'ada');
    expect(publishers).toEqual([
      { author_pubkey: key(1), display_name: 'Ada followed' },
      { author_pubkey: key(2), display_name: 'Ada two' },
      { author_pubkey: key(3), display_name: 'Ada three' },
      { author_pubkey: key(4), display_name: 'Ada four' },
      { author_pubkey: key(5), display_name: 'Ada five' },
    ]);
  });
});
