import { delegateClient } from './delegateClient.js';

export const NOT_SYNCED_ERROR = "this post hasn't synced to the network yet - try again later";

// Turns a feed item into the full post that the post view shows. The user's own posts are
// always read from the local store, even once they are on the network.
export async function loadFullPost(item, client = delegateClient) {
  const author = {
    author_pubkey: item.author_pubkey,
    author_display_name: item.author_display_name,
    author_avatar_freenet_key: item.author_avatar_freenet_key,
  };
  if (item.is_own) {
    const post = await client.getPost(item.post_id);
    return { post_id: post.post_id, title: post.title, markdown: post.markdown, ...author, is_own: true };
  }
  if (!item.post_contract_id) throw new Error(NOT_SYNCED_ERROR);
  const remote = await client.getRemotePost(item.post_contract_id);
  return { post_id: item.post_id, title: item.title, markdown: remote.markdown, ...author, is_own: false };
}
