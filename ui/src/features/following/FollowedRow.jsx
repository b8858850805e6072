import { shortKey } from '../../lib/format.js';

export function FollowedRow({ publisher, onView, onUnfollow }) {
  return (
    <div className="flex items-center justify-between gap-3 rounded-lg border border-ink-700 bg-ink-900 px-4 py-3">
      <button type="button" onClick={onView} className="min-w-0 text-left">
        <span className="block text-sm font-medium text-neutral-100 hover:underline truncate">
          {publisher.display_name}
        </span>
        <span className="block text-xs text-neutral-500 font-mono">{shortKey(publisher.author_pubkey)}</span>
      </button>
      <button
        type="button"
        onClick={onUnfollow}
        className="shrink-0 whitespace-nowrap text-xs text-neutral-500 hover:text-red-400"
      >
        Unfollow
      </button>
    </div>
  );
}
