import { render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { EditorView } from '@codemirror/view';
import { Text } from '@codemirror/state';
import { describe, expect, it, vi } from 'vitest';
import { MarkdownField } from './MarkdownField.jsx';
import { PIECE } from './piecewisePaste.js';

const field = () => screen.getByRole('textbox', { name: 'Body' });
const fieldText = () => EditorView.findFromDOM(field()).state.doc.toString();

function renderField() {
  const onChange = vi.fn();
  render(<MarkdownField doc={Text.empty} generation={0} onChange={onChange} label="Body" hint="Write" />);
  return onChange;
}

// More than the editor takes in one task, in lines few enough for jsdom, which draws them all.
const linesOf = (count, breakText) =>
  Array.from({ length: count }, (_, i) => `${i}: the upstream gauge read 2.41 m at dawn, the harbour 1.9 m`).join(breakText);

// Long pastes: a line break on either side of a piece's end, a line longer than a piece.
const longPastes = [
  ['short lines with \\r\\n', linesOf(1500, '\r\n')],
  ['a \\r\\n across the end of a piece', `${'a'.repeat(PIECE - 1)}\r\n${'b'.repeat(PIECE)}\r\nc`],
  ['a line longer than two pieces', `start\n${'x'.repeat(2 * PIECE + 5)}\nend`],
];

// Text typed where a line is empty goes in through the field rather than the browser, and the
// caret is taken out of the field around such changes: typing goes on where it was.
const typedOnEmptyLines = [
  ['into the empty body', 'ab', 'ab'],
  ['on a new line', 'a{Enter}b', 'a\nb'],
  ['on a line that a deletion emptied', 'ab{Backspace}{Backspace}c', 'c'],
  ['on an empty line between two others', 'a{Enter}{Enter}c{ArrowLeft}{ArrowLeft}b', 'a\nb\nc'],
];

describe('MarkdownField', () => {
  it.each(typedOnEmptyLines)('keeps typing at the caret %s', async (_case, keys, expected) => {
    const onChange = renderField();
    await userEvent.type(field(), keys);
    expect(fieldText()).toBe(expected);
    expect(onChange.mock.lastCall[0].toString()).toBe(expected);
  });

  it.each(longPastes)('takes a long paste whole: %s', async (_case, pasted) => {
    const onChange = renderField();
    await userEvent.click(field());
    await userEvent.paste(pasted);
    const expected = pasted.replace(/\r\n?/g, '\n');
    await vi.waitFor(() => expect(fieldText()).toBe(expected));
    expect(onChange.mock.lastCall[0].toString()).toBe(expected);
  });

  it('undoes a long paste in one step, and redoes it whole', async () => {
    renderField();
    const pasted = linesOf(1500, '\n');
    const user = userEvent.setup();
    await user.click(field());
    await user.keyboard('before ');
    await user.paste(pasted);
    await vi.waitFor(() => expect(fieldText()).toBe(`before ${pasted}`));
    await user.keyboard('{Control>}z{/Control}');
    expect(fieldText()).toBe('before ');
    await user.keyboard('{Control>}y{/Control}');
    expect(fieldText()).toBe(`before ${pasted}`);
  });

  it('puts a key typed while a long paste is taken in after the pasted text', async () => {
    renderField();
    const pasted = linesOf(1500, '\n');
    // No pause between the actions: the key comes before the paste's pieces have been taken.
    const user = userEvent.setup({ delay: null });
    await user.click(field());
    await user.paste(pasted);
    await user.keyboard('!');
    expect(fieldText()).toBe(`${pasted}!`);
  });
});
