import { wrapLongWords } from '../../components/styles.js';
import { initialOf } from '../../lib/format.js';

export const UNTITLED_PUBLICATION = 'Untitled Publication';

export function ProfileHeader({ profile, onEditProfile }) {
  const shownName = profile?.display_name?.trim() || UNTITLED_PUBLICATION;
  return (
    <header className="px-4 py-5 border-b border-ink-800">
      <div className="flex items-start justify-between gap-4">
        <div className="flex items-center gap-4 min-w-0">
          {profile?.avatar_data_url ? (
            <img src={profile.avatar_data_url} alt="" className="w-16 h-16 rounded-full object-cover shrink-0" />
          ) : (
            <div className="w-16 h-16 rounded-full bg-kestrune-gradient flex items-center justify-center shrink-0">
              <span className="text-xl font-semibold text-white">{initialOf(shownName)}</span>
            </div>
          )}
          <div className="min-w-0">
            <h1 className={`text-xl font-bold text-neutral-100 ${wrapLongWords}`}>{shownName}</h1>
            {profile?.bio && <p className={`text-sm text-neutral-400 max-w-md mt-1 whitespace-pre-wrap ${wrapLongWords}`}>{profile.bio}</p>}
          </div>
        </div>
        <button
          type="button"
          onClick={onEditProfile}
          className="shrink-0 whitespace-nowrap rounded-lg border border-ink-700 px-3 py-1.5 text-sm text-neutral-400 hover:text-neutral-200 hover:bg-ink-900 transition"
        >
          Edit profile
        </button>
      </div>
      {profile?.author_pubkey && (
        <p className="text-xs text-neutral-600 mt-4 break-all">
          {'Your publication key - share this so others can follow you: '}
          <span className="font-mono text-neutral-500 select-all">{profile.author_pubkey}</span>
        </p>
      )}
    </header>
  );
}
