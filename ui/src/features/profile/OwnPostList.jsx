import { wrapLongWords } from '../../components/styles.js';
import { relativeAge } from '../../lib/format.js';

export function OwnPostList({ posts, opening, onOpen }) {
  return (
    <ul className="divide-y divide-ink-800">
      {posts.map((post) => (
        <li key={post.post_id}>
          <button
            type="button"
            onClick={() => onOpen(post)}
            disabled={opening === post.post_id}
            className="block w-full text-left px-4 py-4 hover:bg-ink-900/60 disabled:cursor-not-allowed"
          >
            <span className="flex flex-wrap items-baseline gap-x-2">
              <span className={`min-w-0 font-semibold text-neutral-100 ${wrapLongWords}`}>{post.title}</span>
              <span className="text-sm text-neutral-500">{relativeAge(post.published_at)}</span>
              {opening === post.post_id && <span className="text-xs text-neutral-500">opening…</span>}
            </span>
            <span className="block text-sm text-neutral-400 truncate">{post.summary}</span>
          </button>
        </li>
      ))}
    </ul>
  );
}
