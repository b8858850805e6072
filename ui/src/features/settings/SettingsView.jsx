import { useEffect, useState } from 'react';
import { inputClass, primaryButtonClass } from '../../components/styles.js';
import { delegateClient } from '../../lib/delegateClient.js';
import { errorText } from '../../lib/errorText.js';
import { AvatarChooser } from './AvatarChooser.jsx';
import { saveOutcome } from './saveOutcome.js';

const INTRO =
  'Your display name and avatar are shown on every post you publish, and on your public profile. Readers can click through from a post to see it.';

function StatusText({ action }) {
  if (action.kind === 'success') return <p className="text-sm text-kscyan-400">Saved.</p>;
  if (action.kind === 'partial') return <p className="text-sm text-amber-400">{action.message}</p>;
  if (action.kind === 'error') return <p className="text-sm text-red-400">{action.message}</p>;
  return <p />;
}

export function SettingsView() {
  const [displayName, setDisplayName] = useState('');
  const [bio, setBio] = useState('');
  const [avatar, setAvatar] = useState(null);
  const [loaded, setLoaded] = useState(false);
  const [action, setAction] = useState({ kind: 'idle' });

  function show(profile) {
    setDisplayName(profile.display_name);
    setBio(profile.bio);
    setAvatar(profile.avatar_data_url ?? null);
  }

  useEffect(() => {
    delegateClient
      .getProfile()
      .then(show, (failure) => setAction({ kind: 'error', message: errorText(failure) }))
      .finally(() => setLoaded(true));
  }, []);

  const saving = action.kind === 'saving';

  async function save() {
    setAction({ kind: 'saving' });
    try {
      const answer = await delegateClient.updateProfile({
        display_name: displayName,
        bio,
        avatar_data_url: avatar,
      });
      show(answer);
      setAction(saveOutcome(answer));
    } catch (failure) {
      setAction({ kind: 'error', message: errorText(failure) });
    }
  }

  return (
    <div className="px-6 py-5 max-w-2xl mx-auto">
      <h1 className="text-xl font-semibold text-neutral-100">Settings</h1>
      <p className="text-sm text-neutral-500 mt-1 mb-5">{INTRO}</p>
      {!loaded ? (
        <p className="text-sm text-neutral-500">Loading…</p>
      ) : (
        <div className="space-y-4">
          <AvatarChooser
            avatar={avatar}
            displayName={displayName}
            onChosen={setAvatar}
            onRefused={(message) => setAction({ kind: 'error', message })}
          />
          <input
            type="text"
            aria-label="Display name"
            placeholder="Display name"
            value={displayName}
            onChange={(event) => setDisplayName(event.target.value)}
            className={inputClass}
          />
          <textarea
            aria-label="Short bio, shown on your profile page"
            placeholder="Short bio, shown on your profile page"
            value={bio}
            onChange={(event) => setBio(event.target.value)}
            className={`${inputClass} h-28`}
          />
          <div className="flex items-center justify-between gap-4">
            <StatusText action={action} />
            <button
              type="button"
              onClick={save}
              disabled={!displayName.trim() || saving}
              className={primaryButtonClass}
            >
              {saving ? 'Saving…' : 'Save'}
            </button>
          </div>
        </div>
      )}
    </div>
  );
}
