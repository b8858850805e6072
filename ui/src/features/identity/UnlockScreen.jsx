import { useState } from 'react';
import { delegateClient } from '../../lib/delegateClient.js';
import { errorText } from '../../lib/errorText.js';
import {
  cardClass,
  explanationClass,
  fieldClass,
  headingClass,
  mainButtonClass,
  messageClass,
  screenClass,
} from './cardStyles.js';
import { SavePassphrase } from './SavePassphrase.jsx';

const CREATE_EXPLANATION =
  "Choose a passphrase to encrypt your new identity. You'll need it every time Kestrune starts - there's no way to recover it if you forget it.";

export function UnlockScreen({ hasExistingIdentity, onUnlocked }) {
  const [passphrase, setPassphrase] = useState('');
  const [confirmation, setConfirmation] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState(null);
  const [savedPassphrase, setSavedPassphrase] = useState(null);

  const creating = !hasExistingIdentity;
  const mismatch = creating && confirmation !== '' && passphrase !== confirmation;
  const ready = passphrase !== '' && (hasExistingIdentity || (confirmation !== '' && confirmation === passphrase));

  async function submit() {
    if (!ready || busy) return;
    setBusy(true);
    setError(null);
    try {
      await delegateClient.unlock(passphrase);
      if (hasExistingIdentity) onUnlocked();
      else setSavedPassphrase(passphrase);
    } catch (failure) {
      setError(errorText(failure));
      setBusy(false);
    }
  }

  function submitOnEnter(event) {
    if (event.key === 'Enter') submit();
  }

  if (savedPassphrase !== null) return <SavePassphrase passphrase={savedPassphrase} onContinue={onUnlocked} />;

  const errorLine = error && <p className={messageClass}>{error}</p>;
  const button = (
    <button type="button" onClick={submit} disabled={!ready || busy} className={mainButtonClass}>
      {busy ? 'Unlocking…' : creating ? 'Create identity' : 'Unlock'}
    </button>
  );
  const passphraseField = (
    <input
      type="password"
      autoFocus
      value={passphrase}
      onChange={(event) => setPassphrase(event.target.value)}
      onKeyDown={creating ? undefined : submitOnEnter}
      placeholder="Passphrase"
      className={fieldClass}
    />
  );

  return (
    <div className={screenClass}>
      <div className={cardClass}>
        {creating ? (
          <>
            <h1 className={headingClass}>Protect your Kestrune identity</h1>
            <p className={explanationClass}>{CREATE_EXPLANATION}</p>
            {passphraseField}
            <input
              type="password"
              value={confirmation}
              onChange={(event) => setConfirmation(event.target.value)}
              onKeyDown={submitOnEnter}
              placeholder="Confirm passphrase"
              className={fieldClass}
            />
            {mismatch && <p className={messageClass}>Passphrases don&apos;t match.</p>}
          </>
        ) : (
          <>
            <h1 className={headingClass}>Unlock Kestrune</h1>
            <p className={explanationClass}>Enter your passphrase to unlock your keys.</p>
            {passphraseField}
          </>
        )}
        {errorLine}
        {button}
      </div>
    </div>
  );
}
