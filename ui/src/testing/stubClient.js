import { vi } from 'vitest';
import { delegateClient } from '../lib/delegateClient.js';

const METHODS = [
  'lockStatus', 'unlock', 'getNetworkStatus', 'listPosts', 'getPost', 'publishPost', 'getProfile',
  'updateProfile', 'followPublisher', 'unfollowPublisher', 'listFollowedPublishers', 'getFollowingFeed',
  'getLatestFeed', 'getPublisherProfile', 'getRemotePost', 'getRemoteAvatar',
];

const BODY_REQUESTS = { get_post: ['getPost', 'post_id'], get_remote_post: ['getRemotePost', 'post_contract_id'] };

// Replaces every request method of the page's client: a given value answers, a given
// Error fails, a function is called; anything not given waits forever. No socket is opened.
export function stubClient(answers = {}) {
  const stubs = {};
  for (const method of METHODS) {
    const answer = answers[method];
    stubs[method] = vi.spyOn(delegateClient, method).mockImplementation((...args) => {
      if (typeof answer === 'function') return Promise.resolve().then(() => answer(...args));
      if (answer instanceof Error) return Promise.reject(answer);
      if (answer === undefined) return new Promise(() => {});
      return Promise.resolve(structuredClone(answer));
    });
  }
  stubs.on = vi.spyOn(delegateClient, 'on').mockImplementation(() => () => {});
  // A post view reads its body with the service's request for it, through call().
  stubs.call = vi.spyOn(delegateClient, 'call').mockImplementation((op, fields) => {
    const [method, field] = BODY_REQUESTS[op] ?? [];
    return method ? delegateClient[method](fields[field]) : new Promise(() => {});
  });
  return stubs;
}

export function feedItem(overrides = {}) {
  return {
    post_id: '0'.repeat(31) + '1',
    title: 'A post',
    summary: 'Its summary',
    published_at: Math.floor(Date.now() / 1000) - 120,
    author_pubkey: 'a'.repeat(64),
    author_display_name: 'Ada',
    author_avatar_freenet_key: null,
    is_own: false,
    post_contract_id: 'Contract1',
    ...overrides,
  };
}
