import { EditorView } from '@codemirror/view';

// The field draws an empty line as a line break (with the hint beside it when the whole body
// is empty), and text typed or pasted there takes its place, as a deletion that empties a line
// puts one back. When the node that holds the caret leaves the document that way, WebKit
// repaints the whole window rather than the line: in the page's process and again in the
// window's own, on a busy machine the longest step of the first key typed into the body, of a
// paste into it and of each new paragraph. Two things keep the caret out of that:
// - text typed on an empty line is put in by the field itself, not by the browser, which
//   would take the line break out from under the caret;
// - before an update that starts or ends with the cursor on an empty line, the selection is
//   taken out of the field; the update sets it again where it belongs, as it reads the
//   selection afresh whenever it has redrawn lines, which a change always makes it do.
// A composition is left alone: it lives in the nodes it is typed in.

const cursorOnEmptyLine = (state) => state.doc.lineAt(state.selection.main.head).length === 0;

export const typingOnEmptyLines = EditorView.domEventHandlers({
  beforeinput(event, view) {
    if (event.inputType !== 'insertText' || !event.data || !event.cancelable || view.composing) return false;
    if (!view.state.selection.main.empty || !cursorOnEmptyLine(view.state)) return false;
    event.preventDefault();
    view.dispatch(view.state.replaceSelection(event.data), { scrollIntoView: true, userEvent: 'input.type' });
    return true;
  },
});

// Called with the transactions a view is about to apply.
export function releaseCaretAtEmptyLine(view, transactions) {
  if (!transactions.some((transaction) => transaction.docChanged)) return;
  if (!cursorOnEmptyLine(transactions[0].startState) && !cursorOnEmptyLine(transactions[transactions.length - 1].state)) return;
  const selection = document.getSelection();
  if (view.composing || document.activeElement !== view.contentDOM || !view.contentDOM.contains(selection?.anchorNode)) return;
  selection.removeAllRanges();
}
