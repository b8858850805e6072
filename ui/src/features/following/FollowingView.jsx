import { useEffect, useState } from 'react';
import { inputClass } from '../../components/styles.js';
import { delegateClient } from '../../lib/delegateClient.js';
import { errorText } from '../../lib/errorText.js';
import { FollowedRow } from './FollowedRow.jsx';

const HELP_TEXT =
  'Click a publisher\'s name from the Home, Latest, or another post\'s author to follow them from their profile - or paste their Ed25519 pubkey (the "Your publication key" hex string shown on their Profile tab) here if you don\'t have a post of theirs to click yet.';

const followButtonClass =
  'shrink-0 whitespace-nowrap px-4 py-2 rounded-lg bg-kestrune-gradient text-white text-sm font-semibold shadow-lg shadow-ksblue-600/20 hover:brightness-110 transition disabled:opacity-40 disabled:cursor-not-allowed';

export function FollowingView({ onViewAuthor }) {
  const [list, setList] = useState(null);
  const [listError, setListError] = useState(null);
  const [key, setKey] = useState('');
  const [action, setAction] = useState({ kind: 'idle' });

  async function load() {
    setListError(null);
    try {
      setList(await delegateClient.listFollowedPublishers());
    } catch (failure) {
      setListError(errorText(failure));
    }
  }

  useEffect(() => {
    load();
  }, []);

  async function follow() {
    const trimmed = key.trim();
    if (!trimmed) return;
    setAction({ kind: 'following' });
    try {
      await delegateClient.followPublisher(trimmed);
      setKey('');
      setAction({ kind: 'idle' });
      load();
    } catch (failure) {
      setAction({ kind: 'error', message: errorText(failure) });
    }
  }

  async function unfollow(pubkey) {
    try {
      await delegateClient.unfollowPublisher(pubkey);
      load();
    } catch (failure) {
      setListError(errorText(failure));
    }
  }

  const followRuns = action.kind === 'following';

  return (
    <div className="max-w-2xl mx-auto">
      <header className="px-4 py-5 border-b border-ink-800">
        <h1 className="text-lg font-semibold text-neutral-100 mb-3">Following</h1>
        <div className="flex gap-2">
          <input
            type="text"
            aria-label="Publisher's pubkey (hex)"
            placeholder="Publisher's pubkey (hex)"
            value={key}
            onChange={(event) => setKey(event.target.value)}
            onKeyDown={(event) => {
              if (event.key === 'Enter') follow();
            }}
            className={inputClass}
          />
          <button type="button" onClick={follow} disabled={!key.trim() || followRuns} className={followButtonClass}>
            {followRuns ? 'Following…' : 'Follow'}
          </button>
        </div>
        {action.kind === 'error' && <p className="text-sm text-red-400 mt-2">{action.message}</p>}
        <p className="text-xs text-neutral-600 mt-3">{HELP_TEXT}</p>
      </header>
      <div className="px-4 py-4 space-y-2">
        {listError && <p className="text-sm text-red-400">{listError}</p>}
        {list === null && !listError && <p className="text-sm text-neutral-500">Loading…</p>}
        {list !== null && list.length === 0 && (
          <p className="text-sm text-neutral-500">
            You&apos;re not following anyone yet. Paste a publisher&apos;s pubkey above to get started.
          </p>
        )}
        {list !== null &&
          list.map((publisher) => (
            <FollowedRow
              key={publisher.author_pubkey}
              publisher={publisher}
              onView={() => onViewAuthor(publisher.author_pubkey)}
              onUnfollow={() => unfollow(publisher.author_pubkey)}
            />
          ))}
      </div>
    </div>
  );
}
