import { defaultKeymap, history, historyKeymap } from '@codemirror/commands';
import { EditorState } from '@codemirror/state';
import { EditorView, keymap, placeholder } from '@codemirror/view';
import { useEffect, useRef } from 'react';
import { releaseCaretAtEmptyLine, typingOnEmptyLines } from './emptyLines.js';
import { piecewisePaste } from './piecewisePaste.js';

// A body may run to megabytes. A textarea lays out the whole of its text again on each paste
// and keystroke (seconds at 880 KB), so the body is edited in a field that keeps the text as a
// tree of lines and draws only the lines in view: a change costs the lines it touches and the
// ones on screen, whatever the length of the body. Its layout is in index.css.
//
// Markdown source is not prose to correct: spelling, grammar and autocorrection stay off, as
// they would mark every other word of a link, a code block or a table.
function fieldState(doc, label, hint, paste) {
  return EditorState.create({
    doc,
    extensions: [
      paste.extension,
      typingOnEmptyLines,
      history(),
      keymap.of([...defaultKeymap, ...historyKeymap]),
      EditorView.lineWrapping,
      EditorView.contentAttributes.of({ 'aria-label': label, spellcheck: 'false', autocorrect: 'off', autocapitalize: 'off' }),
      placeholder(hint),
    ],
  });
}

// `doc` is read when the field is drawn and when `generation` changes (a new draft); the
// field reports each changed text to `onChange` as a Text of @codemirror/state, which
// shares its lines with the one before it rather than copying them.
export function MarkdownField({ doc, generation, onChange, label, hint, className }) {
  const host = useRef(null);
  const view = useRef(null);
  const paste = useRef(null);
  const reported = useRef(onChange);
  reported.current = onChange;

  useEffect(() => {
    const taking = piecewisePaste();
    paste.current = taking;
    const editor = new EditorView({
      parent: host.current,
      state: fieldState(doc, label, hint, taking),
      dispatchTransactions(transactions, target) {
        releaseCaretAtEmptyLine(target, transactions);
        target.update(transactions);
        if (transactions.some((transaction) => transaction.docChanged)) reported.current(target.state.doc);
      },
    });
    view.current = editor;
    return () => {
      // A paste still being taken in belongs to the draft that is kept.
      taking.finish();
      editor.destroy();
    };
    // Made once: a new draft comes through `generation` below.
  }, []);

  const shown = useRef(generation);
  useEffect(() => {
    if (shown.current === generation) return;
    shown.current = generation;
    paste.current.finish();
    view.current.setState(fieldState(doc, label, hint, paste.current));
  }, [generation, doc, label, hint]);

  return <div ref={host} className={className} />;
}
