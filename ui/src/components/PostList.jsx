import { relativeAge } from '../lib/format.js';
import { Avatar } from './Avatar.jsx';
import { wrapLongWords } from './styles.js';
import { WindowedList } from './WindowedList.jsx';

function AuthorName({ item, onViewAuthor }) {
  if (!item.is_own && onViewAuthor) {
    return (
      <button
        type="button"
        onClick={() => onViewAuthor(item.author_pubkey)}
        className={`font-semibold text-neutral-100 hover:underline text-left ${wrapLongWords}`}
      >
        {item.author_display_name}
      </button>
    );
  }
  return <span className={`font-semibold text-neutral-100 ${wrapLongWords}`}>{item.author_display_name}</span>;
}

// Feeds and publisher pages can hold any number of posts: only the cards near the screen
// are in the document.
export function PostList({ items, opening, onOpen, onViewAuthor }) {
  return (
    <WindowedList
      items={items}
      itemKey={(item) => `${item.author_pubkey}-${item.post_id}`}
      rowClassName="flex gap-3 px-4 py-4 hover:bg-ink-900/60"
      dividerClassName="border-t border-ink-800"
      renderRow={(item) => {
        const isOpening = opening === item.post_id;
        return (
          <>
            <Avatar name={item.author_display_name} avatarFreenetKey={item.author_avatar_freenet_key} size="sm" />
            <div className="min-w-0 flex-1">
              <div className="flex flex-wrap items-center gap-x-2 gap-y-0.5 text-sm">
                <AuthorName item={item} onViewAuthor={onViewAuthor} />
                {item.is_own && (
                  <span className="rounded px-1.5 py-0.5 text-xs font-medium text-ksblue-400 bg-ksblue-500/15">You</span>
                )}
                <span className="text-neutral-500">{relativeAge(item.published_at)}</span>
                {isOpening && <span className="text-xs text-neutral-500">opening…</span>}
              </div>
              <button
                type="button"
                onClick={() => onOpen(item)}
                disabled={isOpening}
                className="block w-full text-left mt-1 disabled:cursor-not-allowed"
              >
                <span className={`block font-semibold text-neutral-100 ${wrapLongWords}`}>{item.title}</span>
                <span className="block text-sm text-neutral-400 truncate">{item.summary}</span>
              </button>
            </div>
          </>
        );
      }}
    />
  );
}
