import { EditorView } from '@codemirror/view';

// A long paste taken in pieces, one task each: the paste's own task only reads the text from
// the clipboard, and the lines of a megabyte are gathered over the following tasks, the page
// drawing frames between them, before they go into the field as one change (one step to
// undo). Anything the user does meanwhile, anywhere in the page (a key, a click, another
// paste, leaving the field), first finishes the paste where it was made, so nothing typed or
// sent comes before it. Shorter pastes are left to the editor.
const WHOLE_PASTE = 64 * 1024;
export const PIECE = 64 * 1024;
const USER_ACTIONS = ['keydown', 'pointerdown', 'mousedown', 'beforeinput', 'compositionstart', 'dragstart', 'drop', 'cut', 'copy', 'paste'];

const CARRIAGE_RETURN = 13;

export function piecewisePaste() {
  let pending = null;

  // The next piece ends after a line break where one lies within PIECE characters, and never
  // between the two characters of a "\r\n".
  function takePiece() {
    const { text, from } = pending;
    let end = text.length;
    if (end - from > PIECE) {
      const lineEnd = text.lastIndexOf('\n', from + PIECE - 1);
      end = lineEnd >= from ? lineEnd + 1 : from + PIECE;
      if (end - 1 > from && text.charCodeAt(end - 1) === CARRIAGE_RETURN) end -= 1;
    }
    pending.pieces.push(pending.view.state.toText(text.slice(from, end)));
    pending.from = end;
  }

  function stop() {
    clearTimeout(pending.timer);
    for (const type of USER_ACTIONS) window.removeEventListener(type, finish, true);
    pending = null;
  }

  function finish() {
    if (!pending) return;
    while (pending.from < pending.text.length) takePiece();
    const { view, pieces } = pending;
    stop();
    const inserted = pieces.reduce((whole, piece) => whole.append(piece));
    view.dispatch(view.state.replaceSelection(inserted), { scrollIntoView: true, userEvent: 'input.paste' });
  }

  function step() {
    takePiece();
    if (pending.from < pending.text.length) pending.timer = setTimeout(step, 0);
    else finish();
  }

  const extension = EditorView.domEventHandlers({
    paste(event, view) {
      const text = event.clipboardData?.getData('text/plain');
      if (!text || text.length <= WHOLE_PASTE || view.state.readOnly) return false;
      event.preventDefault();
      pending = { view, text, from: 0, pieces: [], timer: setTimeout(step, 0) };
      for (const type of USER_ACTIONS) window.addEventListener(type, finish, true);
      return true;
    },
  });

  return { extension, finish };
}
