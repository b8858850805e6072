import { useEffect, useState } from 'react';
import { PostBody } from '../../components/PostBody.jsx';
import { LoadedImagesScope } from '../../components/RemoteImage.jsx';
import { wrapLongWords } from '../../components/styles.js';
import { useOpenPost } from '../../hooks/useOpenPost.js';
import { delegateClient } from '../../lib/delegateClient.js';
import { errorText } from '../../lib/errorText.js';
import { openedPost } from '../../lib/loadFullPost.js';
import { ProfileHeader } from './ProfileHeader.jsx';
import { OwnPostList } from './OwnPostList.jsx';

const readOwnPost = (post) => openedPost({ ...post, is_own: true });

export function ProfileView({ onEditProfile }) {
  const [profile, setProfile] = useState(null);
  const [posts, setPosts] = useState(null);
  const [error, setError] = useState(null);
  const { openPost, opening, open, close } = useOpenPost(readOwnPost, setError);

  useEffect(() => {
    delegateClient.getProfile().then(setProfile, () => {});
    delegateClient.listPosts().then(setPosts, (failure) => setError(errorText(failure)));
  }, []);

  if (openPost) {
    return (
      <div className="px-6 py-5 max-w-2xl mx-auto">
        <button type="button" onClick={close} className="text-sm text-neutral-500 hover:text-neutral-200 mb-5">
          ← Back to profile
        </button>
        <h2 className={`text-2xl font-bold text-neutral-100 mb-5 ${wrapLongWords}`}>{openPost.title}</h2>
        <LoadedImagesScope key={openPost.post_id}>
          <PostBody request={openPost.body_request} />
        </LoadedImagesScope>
      </div>
    );
  }

  return (
    <div className="max-w-2xl mx-auto">
      <ProfileHeader profile={profile} onEditProfile={onEditProfile} />
      {error && <p className="text-sm text-red-400 px-4 py-3">{error}</p>}
      {posts === null && !error && <p className="text-sm text-neutral-500 px-4 py-6">Loading…</p>}
      {posts !== null && posts.length === 0 && (
        <p className="text-sm text-neutral-500 px-4 py-6">No posts published yet.</p>
      )}
      {posts !== null && posts.length > 0 && <OwnPostList posts={posts} opening={opening} onOpen={open} />}
    </div>
  );
}
