export const MAX_POST_RESULTS = 8;
export const MAX_PUBLISHER_RESULTS = 5;

// Posts of the Latest feed whose title, summary or author matches; publishers followed
// first, then other authors from the feed. Matching is a case-blind plain substring test.
export function searchMatches(latestFeed, followedPublishers, query) {
  const needle = query.trim().toLowerCase();
  const matches = (text) => typeof text === 'string' && text.toLowerCase().includes(needle);

  const posts = latestFeed
    .filter((item) => matches(item.title) || matches(item.summary) || matches(item.author_display_name))
    .slice(0, MAX_POST_RESULTS);

  const publishers = [];
  const listed = new Set();
  const add = (author_pubkey, display_name) => {
    publishers.push({ author_pubkey, display_name });
    listed.add(author_pubkey);
  };
  for (const publisher of followedPublishers) {
    if (matches(publisher.display_name)) add(publisher.author_pubkey, publisher.display_name);
  }
  for (const item of latestFeed) {
    if (!item.is_own && !listed.has(item.author_pubkey) && matches(item.author_display_name)) {
      add(item.author_pubkey, item.author_display_name);
    }
  }
  return { posts, publishers: publishers.slice(0, MAX_PUBLISHER_RESULTS) };
}
