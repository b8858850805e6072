import { Text } from '@codemirror/state';

// The draft being written, kept while the page runs: leaving the editor for another tab, a
// post or a publisher and coming back finds it as it was. It lives in memory alone (never on
// disk) and is emptied once the service has taken the post. The body is kept as the body
// field's Text, so keeping it after a keystroke copies none of a long body.
const EMPTY = Object.freeze({ title: '', summary: '', body: Text.empty });

let kept = EMPTY;

export function keptDraft() {
  return kept;
}

export function keepDraft(fields) {
  kept = { ...kept, ...fields };
}

export function clearDraft() {
  kept = EMPTY;
}
