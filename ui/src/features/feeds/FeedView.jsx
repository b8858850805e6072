import { useEffect, useState } from 'react';
import { PostList } from '../../components/PostList.jsx';
import { PostView } from '../../components/PostView.jsx';
import { useOpenPost } from '../../hooks/useOpenPost.js';
import { errorText } from '../../lib/errorText.js';
import { openedPost } from '../../lib/loadFullPost.js';

export function FeedView({ title, fetchItems, emptyMessage, onOpenProfile, onViewAuthor }) {
  const [items, setItems] = useState(null);
  const [error, setError] = useState(null);
  const { openPost, opening, open, close } = useOpenPost(openedPost, setError);

  async function load() {
    setError(null);
    try {
      setItems(await fetchItems());
    } catch (failure) {
      setError(errorText(failure));
    }
  }

  useEffect(() => {
    load();
  }, []); // once when shown; "Refresh" loads again

  if (openPost) {
    return (
      <PostView
        post={openPost}
        onBack={close}
        onOpenProfile={onOpenProfile}
        onViewAuthor={onViewAuthor}
      />
    );
  }

  return (
    <div className="max-w-2xl mx-auto">
      <header className="flex items-center justify-between px-4 py-4 border-b border-ink-800">
        <h1 className="text-lg font-semibold text-neutral-100">{title}</h1>
        <button type="button" onClick={load} className="text-sm text-ksblue-400 hover:text-ksblue-500">
          Refresh
        </button>
      </header>
      {error && <p className="text-sm text-red-400 px-4 py-3">{error}</p>}
      {items === null && !error && <p className="text-sm text-neutral-500 px-4 py-6">Loading…</p>}
      {items !== null && items.length === 0 && <p className="text-sm text-neutral-500 px-4 py-6">{emptyMessage}</p>}
      {items !== null && items.length > 0 && (
        <PostList items={items} opening={opening} onOpen={open} onViewAuthor={onViewAuthor} />
      )}
    </div>
  );
}
