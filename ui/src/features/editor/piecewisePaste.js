import { EditorView } from '@codemirror/view';

// A long paste taken in pieces, one task each: the paste's own task only reads the text from
// the clipboard, and the lines of a megabyte are gathered over the following tasks, the page
// drawing frames between them, each piece joined to the ones before as it is taken. A task of
// its own then puts them into the field as one change (one step to undo), so the editor's
// drawing of the new text shares its task with no piece. Anything the user does meanwhile,
// anywhere in the page (a key, a click, another paste, leaving the field), first finishes the
// paste where it was made, so nothing typed or sent comes before it. Shorter pastes are left
// to the editor.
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
    const piece = pending.view.state.toText(text.slice(from, end));
    pending.taken = pending.taken ? pending.taken.append(piece) : piece;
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
    const { view, taken } = pending;
    stop();
    view.dispatch(view.state.replaceSelection(taken), { scrollIntoView: true, userEvent: 'input.paste' });
  }

  function step() {
    takePiece();
    pending.timer = setTimeout(pending.from < pending.text.length ? step : finish, 0);
  }

  const extension = EditorView.domEventHandlers({
    paste(event, view) {
      const text = event.clipboardData?.getData('text/plain');
      if (!text || text.length <= WHOLE_PASTE || view.state.readOnly) return false;
      event.preventDefault();
      pending = { view, text, from: 0, taken: null, timer: setTimeout(step, 0) };
      for (const type of USER_ACTIONS) window.addEventListener(type, finish, true);
      return true;
    },
  });

  return { extension, finish };
}
