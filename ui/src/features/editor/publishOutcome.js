// The action state after publish_post answered. A post the service stored but could not
// put on the network is not published: it is reported as partial, with the service's reason.
export function publishOutcome(answer) {
  const postId = answer.post_id;
  if (answer.network_synced === false) {
    return {
      kind: 'partial',
      postId,
      message: `Saved locally (post ${postId.slice(0, 8)}…), not yet published to the network (${answer.network_error ?? 'unknown error'}). It's listed on the Profile tab.`,
    };
  }
  return { kind: 'success', postId };
}

export function successLine(postId) {
  return `Published (post ${postId.slice(0, 8)}…). Check the Profile tab.`;
}
