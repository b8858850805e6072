import { useEffect, useRef, useState } from 'react';
import { Avatar } from '../../components/Avatar.jsx';
import { PostList } from '../../components/PostList.jsx';
import { PostView } from '../../components/PostView.jsx';
import { wrapLongWords } from '../../components/styles.js';
import { useOpenPost } from '../../hooks/useOpenPost.js';
import { delegateClient } from '../../lib/delegateClient.js';
import { errorText } from '../../lib/errorText.js';
import { openedPost } from '../../lib/loadFullPost.js';
import { FollowButton } from './FollowButton.jsx';

const backClass = 'text-sm text-neutral-500 hover:text-neutral-200';

export function PublisherView({ authorPubkey, onBack }) {
  const [profile, setProfile] = useState(null);
  const [error, setError] = useState(null);
  const [toggling, setToggling] = useState(false);
  const { openPost, opening, open, close } = useOpenPost(openedPost, setError);

  // The view stays mounted when another publisher is chosen from the right panel, so an
  // answer about the previous key can still arrive; it is dropped rather than shown (or
  // merged) under the new key.
  const shownKey = useRef(authorPubkey);

  useEffect(() => {
    shownKey.current = authorPubkey;
    let current = true;
    setProfile(null);
    setError(null);
    delegateClient.getPublisherProfile(authorPubkey).then(
      (answer) => {
        if (current) setProfile(answer);
      },
      (failure) => {
        if (current) setError(errorText(failure));
      },
    );
    return () => {
      current = false;
    };
  }, [authorPubkey]);

  async function toggleFollow() {
    const key = authorPubkey;
    setToggling(true);
    setError(null);
    try {
      if (profile.is_following) await delegateClient.unfollowPublisher(key);
      else await delegateClient.followPublisher(key);
      if (shownKey.current === key) setProfile((shown) => ({ ...shown, is_following: !shown.is_following }));
    } catch (failure) {
      if (shownKey.current === key) setError(errorText(failure));
    } finally {
      setToggling(false);
    }
  }

  if (openPost) return <PostView post={openPost} onBack={close} />;

  if (error && !profile) {
    return (
      <div className="px-6 py-5 max-w-2xl mx-auto">
        <button type="button" onClick={onBack} className={backClass}>
          ← Back
        </button>
        <p className="text-sm text-red-400 mt-4">{error}</p>
      </div>
    );
  }

  return (
    <div className="max-w-2xl mx-auto">
      <header className="px-4 py-5 border-b border-ink-800">
        <button type="button" onClick={onBack} className={backClass}>
          ← Back
        </button>
        {profile ? (
          <div className="flex items-start justify-between gap-4 mt-4">
            <div className="flex items-center gap-4 min-w-0">
              <Avatar name={profile.display_name} avatarFreenetKey={profile.avatar_freenet_key} size="md" />
              <div className="min-w-0">
                <h2 className={`text-xl font-bold text-neutral-100 ${wrapLongWords}`}>{profile.display_name}</h2>
                {profile.bio && <p className={`text-sm text-neutral-400 max-w-md mt-1 ${wrapLongWords}`}>{profile.bio}</p>}
              </div>
            </div>
            {!profile.is_own && (
              <FollowButton following={profile.is_following} toggling={toggling} onToggle={toggleFollow} />
            )}
          </div>
        ) : (
          <p className="text-sm text-neutral-500 mt-4">Loading…</p>
        )}
      </header>
      {error && <p className="text-sm text-red-400 px-4 py-3">{error}</p>}
      {profile && profile.posts.length === 0 && (
        <p className="text-sm text-neutral-500 px-4 py-6">No posts published yet.</p>
      )}
      {profile && profile.posts.length > 0 && <PostList items={profile.posts} opening={opening} onOpen={open} />}
    </div>
  );
}
