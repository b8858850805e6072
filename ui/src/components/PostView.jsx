import { Avatar } from './Avatar.jsx';
import { PostBody } from './PostBody.jsx';
import { LoadedImagesScope } from './RemoteImage.jsx';
import { wrapLongWords } from './styles.js';

export function PostView({ post, onBack, onOpenProfile, onViewAuthor }) {
  let authorAction = null;
  if (post.is_own) authorAction = onOpenProfile ?? null;
  else if (onViewAuthor) authorAction = () => onViewAuthor(post.author_pubkey);

  const author = (
    <>
      <Avatar
        name={post.author_display_name}
        avatarFreenetKey={post.author_avatar_freenet_key}
        size="xs"
        shrink={false}
      />
      <span className={`text-sm font-semibold text-neutral-200 text-left ${wrapLongWords}${authorAction ? ' group-hover:underline' : ''}`}>
        {post.author_display_name}
      </span>
    </>
  );

  return (
    <article className="px-6 py-5 max-w-2xl mx-auto">
      <button type="button" onClick={onBack} className="text-sm text-neutral-500 hover:text-neutral-200 mb-5">
        ← Back to feed
      </button>
      {authorAction ? (
        <button type="button" onClick={authorAction} className="group flex items-center gap-2 mb-3 min-w-0 max-w-full">
          {author}
        </button>
      ) : (
        <div className="flex items-center gap-2 mb-3 min-w-0">{author}</div>
      )}
      <h2 className={`text-2xl font-bold text-neutral-100 mb-5 ${wrapLongWords}`}>{post.title}</h2>
      <div className="max-w-none">
        <LoadedImagesScope key={post.post_id}>
          <PostBody markdown={post.markdown} request={post.body_request} />
        </LoadedImagesScope>
      </div>
    </article>
  );
}
