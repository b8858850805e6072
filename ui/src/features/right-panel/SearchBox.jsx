import { useEffect, useRef, useState } from 'react';
import { SearchIcon } from '../../components/icons.jsx';
import { errorText } from '../../lib/errorText.js';
import { openedPost } from '../../lib/loadFullPost.js';
import { useSearch } from './useSearch.js';

const headingClass = 'px-3 pt-2 pb-1 text-xs font-semibold text-neutral-600 uppercase tracking-wider';

export function SearchBox({ onOpenPost, onViewAuthor }) {
  const search = useSearch();
  const [opening, setOpening] = useState(null);
  const area = useRef(null);
  const { setOpen } = search;

  useEffect(() => {
    function closeOnPressOutside(event) {
      if (area.current && !area.current.contains(event.target)) setOpen(false);
    }
    document.addEventListener('mousedown', closeOnPressOutside);
    return () => document.removeEventListener('mousedown', closeOnPressOutside);
  }, [setOpen]);

  function choosePublisher(publisher) {
    search.setQuery('');
    search.setOpen(false);
    onViewAuthor(publisher.author_pubkey);
  }

  async function choosePost(item) {
    setOpening(item.post_id);
    search.setError(null);
    try {
      const post = openedPost(item);
      search.setQuery('');
      search.setOpen(false);
      onOpenPost(post);
    } catch (failure) {
      search.setError(errorText(failure));
    } finally {
      setOpening(null);
    }
  }

  const { posts, publishers } = search;
  const nothingFound = !search.searching && !search.error && posts.length === 0 && publishers.length === 0;

  return (
    <div ref={area} className="relative">
      <label className="flex items-center gap-2 rounded-full bg-ink-900 border border-ink-700 px-3 py-2 text-sm focus-within:ring-2 focus-within:ring-ksblue-500/50 focus-within:border-ksblue-500">
        <SearchIcon className="w-4 h-4 text-neutral-500" />
        {/* A plain text field: a search-type field would clear itself on Escape and add a
            clear button of the web view's own, and neither key nor button means anything here. */}
        <input
          type="text"
          role="searchbox"
          aria-label="Search Kestrune"
          placeholder="Search Kestrune"
          value={search.query}
          onChange={(event) => search.setQuery(event.target.value)}
          onFocus={() => {
            if (posts.length > 0 || publishers.length > 0) search.setOpen(true);
          }}
          className="w-full bg-transparent outline-none text-neutral-200 placeholder:text-neutral-500"
        />
      </label>
      {search.open && (
        <div className="absolute left-0 right-0 top-full mt-2 z-40 rounded-xl border border-ink-700 bg-ink-900 shadow-2xl max-h-96 overflow-y-auto py-1">
          {search.searching && <p className="px-3 py-2 text-sm text-neutral-500">Searching…</p>}
          {search.error && <p className="px-3 py-2 text-sm text-red-400">{search.error}</p>}
          {nothingFound && <p className="px-3 py-2 text-sm text-neutral-500">No matches.</p>}
          {publishers.length > 0 && (
            <section>
              <h3 className={headingClass}>Publishers</h3>
              {publishers.map((publisher) => (
                <button
                  key={publisher.author_pubkey}
                  type="button"
                  onClick={() => choosePublisher(publisher)}
                  className="block w-full text-left px-3 py-2 text-sm text-neutral-200 truncate hover:bg-ink-800"
                >
                  {publisher.display_name}
                </button>
              ))}
            </section>
          )}
          {posts.length > 0 && (
            <section className="border-t border-ink-800">
              <h3 className={headingClass}>Posts</h3>
              {posts.map((item) => (
                <button
                  key={`${item.author_pubkey}-${item.post_id}`}
                  type="button"
                  onClick={() => choosePost(item)}
                  disabled={opening === item.post_id}
                  className="block w-full text-left px-3 py-2 hover:bg-ink-800 disabled:cursor-not-allowed"
                >
                  <span className="flex gap-2 text-sm text-neutral-200">
                    <span className="truncate">{item.title}</span>
                    {opening === item.post_id && <span className="shrink-0 text-neutral-500">opening…</span>}
                  </span>
                  <span className="block text-xs text-neutral-500 truncate">{item.author_display_name}</span>
                </button>
              ))}
            </section>
          )}
        </div>
      )}
    </div>
  );
}
