// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { NOT_SYNCED_ERROR, openedPost } from './loadFullPost.js';

const item = {
  post_id: 'p'.repeat(32),
  title: 'From the feed',
  summary: 's',
  published_at: 1,
  author_pubkey: 'a'.repeat(64),
  author_display_name: 'Ada',
  author_avatar_freenet_key: 'avatar-key',
  is_own: false,
  post_contract_id: 'Contract1',
};

describe('openedPost', () => {
  it('reads an own post from the local store even when it is on the network', () => {
    expect(openedPost({ ...item, is_own: true })).toEqual({
      post_id: item.post_id,
      title: 'From the feed',
      author_pubkey: item.author_pubkey,
      author_display_name: 'Ada',
      author_avatar_freenet_key: 'avatar-key',
      is_own: true,
      body_request: { op: 'get_post', post_id: item.post_id },
    });
  });

  it("reads another author's post from its contract and keeps the feed's title", () => {
    expect(openedPost(item)).toMatchObject({
      title: 'From the feed',
      is_own: false,
      body_request: { op: 'get_remote_post', post_contract_id: 'Contract1' },
    });
  });

  it.each([null, undefined, ''])('fails without a request when the contract id is %j', (contractId) => {
    expect(() => openedPost({ ...item, post_contract_id: contractId })).toThrow(NOT_SYNCED_ERROR);
  });
});
