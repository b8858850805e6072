import {
  cardClass,
  continueButtonClass,
  downloadButtonClass,
  explanationClass,
  headingClass,
  passphraseBoxClass,
  screenClass,
} from './cardStyles.js';
import { downloadPassphraseFile } from './passphraseFile.js';

const EXPLANATION =
  "This is the only time Kestrune shows it to you. If it's lost, your identity can't be recovered - no one, including us, can reset it.";

export function SavePassphrase({ passphrase, onContinue }) {
  return (
    <div className={screenClass}>
      <div className={cardClass}>
        <h1 className={headingClass}>Save your passphrase</h1>
        <p className={explanationClass}>{EXPLANATION}</p>
        <div className={passphraseBoxClass}>{passphrase}</div>
        <button type="button" onClick={() => downloadPassphraseFile(passphrase)} className={downloadButtonClass}>
          Download as .txt
        </button>
        <button type="button" onClick={onContinue} className={continueButtonClass}>
          Continue to Kestrune
        </button>
      </div>
    </div>
  );
}
