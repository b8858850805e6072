import { useEffect, useState } from 'react';
import { delegateClient } from '../../lib/delegateClient.js';
import { errorText } from '../../lib/errorText.js';
import { searchMatches } from './searchMatches.js';

export const SEARCH_DELAY_MS = 300;

// The search state of the right panel: each change of the query waits 300 ms, then fetches
// the Latest feed and the followed publishers afresh; an answer is used only while the
// query it was made for is still the current one.
export function useSearch() {
  const [query, setQuery] = useState('');
  const [posts, setPosts] = useState([]);
  const [publishers, setPublishers] = useState([]);
  const [open, setOpen] = useState(false);
  const [searching, setSearching] = useState(false);
  const [error, setError] = useState(null);

  useEffect(() => {
    if (query.trim() === '') {
      setPosts([]);
      setPublishers([]);
      setOpen(false);
      setSearching(false);
      return undefined;
    }
    setSearching(true);
    setError(null);
    let current = true;
    const timer = setTimeout(async () => {
      try {
        const [latest, followed] = await Promise.all([
          delegateClient.getLatestFeed(),
          delegateClient.listFollowedPublishers(),
        ]);
        if (!current) return;
        const results = searchMatches(latest, followed, query);
        setPosts(results.posts);
        setPublishers(results.publishers);
      } catch (failure) {
        if (!current) return;
        setError(errorText(failure));
      }
      setOpen(true);
      setSearching(false);
    }, SEARCH_DELAY_MS);
    return () => {
      current = false;
      clearTimeout(timer);
    };
  }, [query]);

  return { query, setQuery, posts, publishers, open, setOpen, searching, error, setError };
}
