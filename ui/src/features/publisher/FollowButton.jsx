const followingClass =
  'shrink-0 whitespace-nowrap rounded-lg border border-ink-700 px-4 py-1.5 text-sm font-semibold text-neutral-400 hover:bg-ink-900 transition disabled:opacity-40 disabled:cursor-not-allowed';
const followClass =
  'shrink-0 whitespace-nowrap rounded-lg bg-kestrune-gradient px-4 py-1.5 text-sm font-semibold text-white shadow-lg shadow-ksblue-600/20 hover:brightness-110 transition disabled:opacity-40 disabled:cursor-not-allowed';

export function FollowButton({ following, toggling, onToggle }) {
  let label = following ? 'Following' : 'Follow';
  if (toggling) label = '…';
  return (
    <button type="button" onClick={onToggle} disabled={toggling} className={following ? followingClass : followClass}>
      {label}
    </button>
  );
}
