import { useState } from 'react';
import { delegateClient } from '../../lib/delegateClient.js';
import { errorText } from '../../lib/errorText.js';
import { cardClass, explanationClass, fieldClass, headingClass, mainButtonClass, messageClass } from './cardStyles.js';

export function WelcomeDialog({ onDone }) {
  const [name, setName] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState(null);

  async function save() {
    const trimmed = name.trim();
    if (!trimmed) return;
    setBusy(true);
    setError(null);
    try {
      await delegateClient.updateProfile({ display_name: trimmed, bio: '' });
      onDone();
    } catch (failure) {
      setError(errorText(failure));
      setBusy(false);
    }
  }

  return (
    <div
      role="dialog"
      aria-modal="true"
      aria-labelledby="welcome-heading"
      className="fixed inset-0 z-50 flex items-center justify-center bg-black/60 backdrop-blur-sm px-4"
    >
      <div className={cardClass}>
        <h2 id="welcome-heading" className={headingClass}>
          Welcome to Kestrune
        </h2>
        <p className={explanationClass}>
          Choose a display name for your publication. You can change this anytime in Settings.
        </p>
        <input
          type="text"
          autoFocus
          value={name}
          onChange={(event) => setName(event.target.value)}
          onKeyDown={(event) => {
            if (event.key === 'Enter') save();
          }}
          placeholder="Display name"
          className={fieldClass}
        />
        {error && <p className={messageClass}>{error}</p>}
        <button type="button" onClick={save} disabled={!name.trim() || busy} className={mainButtonClass}>
          {busy ? 'Saving…' : 'Get started'}
        </button>
      </div>
    </div>
  );
}
