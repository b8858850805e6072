export const NOT_SYNCED_ERROR = "this post hasn't synced to the network yet - try again later";

// Turns a list item into the post that the post view shows: its header from what the list
// already holds, and the service's request for its body, which the view reads on its own
// (so the header does not wait for the body). The user's own posts are always read from the
// local store, even once they are on the network.
export function openedPost(item) {
  const post = {
    post_id: item.post_id,
    title: item.title,
    author_pubkey: item.author_pubkey,
    author_display_name: item.author_display_name,
    author_avatar_freenet_key: item.author_avatar_freenet_key,
    is_own: Boolean(item.is_own),
  };
  if (item.is_own) return { ...post, body_request: { op: 'get_post', post_id: item.post_id } };
  if (!item.post_contract_id) throw new Error(NOT_SYNCED_ERROR);
  return { ...post, body_request: { op: 'get_remote_post', post_contract_id: item.post_contract_id } };
}
