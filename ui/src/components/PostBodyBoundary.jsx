import { Component, memo, useEffect, useMemo, useState } from 'react';
import { lastIndexBetween } from './postBodySlices.js';

// About how much text one frame lays out in a few milliseconds, when it is on the screen.
export const PLAIN_PIECE_LENGTH = 4000;

// `text` in pieces of about `length` characters, cut after a line end where there is one.
export function textPieces(text, length = PLAIN_PIECE_LENGTH) {
  const pieces = [];
  let start = 0;
  while (text.length - start > length) {
    const lineEnd = lastIndexBetween(text, '\n', start, start + length);
    const end = lineEnd > start ? lineEnd + 1 : start + length;
    pieces.push(text.slice(start, end));
    start = end;
  }
  pieces.push(text.slice(start));
  return pieces;
}

// A frame that came this soon after the one before leaves room for more; one this late, for
// less. A piece below the screen costs a frame little, one on it a few milliseconds.
const QUICK_FRAME_MS = 25;
const LATE_FRAME_MS = 50;
const MOST_PER_FRAME = 64;

// How many of `parts` are drawn: one, then a few more each frame, as many as the frames
// allow: the number added doubles while frames come quickly and halves when one is late.
function useDrawnCount(parts) {
  const [drawn, setDrawn] = useState({ parts, count: 1, step: 1, at: 0 });
  const current = drawn.parts === parts ? drawn : { parts, count: 1, step: 1, at: 0 };
  const { count, step, at } = current;
  useEffect(() => {
    if (count >= parts.length) return undefined;
    const frame = requestAnimationFrame(() => {
      const now = performance.now();
      let next = step;
      if (at > 0 && now - at < QUICK_FRAME_MS) next = Math.min(MOST_PER_FRAME, step * 2);
      else if (now - at > LATE_FRAME_MS) next = Math.max(1, Math.floor(step / 2));
      setDrawn({ parts, count: Math.min(parts.length, count + next), step: next, at: now });
    });
    return () => cancelAnimationFrame(frame);
  }, [parts, count, step, at]);
  return count;
}

// About how a body's text draws until it has been laid out: a line of running text holds
// about this many characters and takes this many pixels.
export const CHARACTERS_PER_LINE = 90;
export const LINE_PX = 24;

// The height a piece of text is given until it has been laid out once: its lines, long ones
// wrapped.
function guessedTextHeight(piece) {
  let lines = 0;
  for (let start = 0; start <= piece.length; ) {
    let end = piece.indexOf('\n', start);
    if (end < 0) end = piece.length;
    lines += Math.max(1, Math.ceil((end - start) / CHARACTERS_PER_LINE));
    start = end + 1;
  }
  return lines * LINE_PX;
}

// Pieces are drawn in boxes of this many, each laid out and painted only near the screen
// (and keeping its size once laid out), so that the pieces below the screen cost a frame
// little; a box stands for several pieces, since the page checks each such box against the
// screen in every frame.
const PIECES_PER_BOX = 16;

const TextPiece = memo(function TextPiece({ piece }) {
  return <pre className="whitespace-pre-wrap break-words font-sans">{piece}</pre>;
});

function TextBox({ pieces, height }) {
  return (
    <div style={{ contentVisibility: 'auto', containIntrinsicSize: `auto ${height}px` }}>
      {pieces.map((piece, index) => (
        <TextPiece key={index} piece={piece} />
      ))}
    </div>
  );
}

// A body whose parse or render fails (nesting deeper than the stack reaches, for instance)
// is shown as its own text, unformatted; the view around it stays. A long text is drawn a
// few pieces per frame, since laying out a megabyte of text at once holds the page for a
// second.
export function PlainBody({ markdown }) {
  const pieces = useMemo(() => textPieces(markdown), [markdown]);
  // Each piece's height is guessed once, as it is drawn.
  const heights = useMemo(() => new Array(pieces.length), [pieces]);
  const count = useDrawnCount(pieces);
  const boxes = [];
  for (let at = 0; at < count; at += PIECES_PER_BOX) {
    const end = Math.min(count, at + PIECES_PER_BOX);
    let height = 0;
    for (let index = at; index < end; index++) height += heights[index] ??= guessedTextHeight(pieces[index]);
    boxes.push(<TextBox key={at} pieces={pieces.slice(at, end)} height={height} />);
  }
  return <div className="font-sans text-[15px] leading-relaxed text-neutral-300">{boxes}</div>;
}

// A body whose parse passed its deadline: its text, under a line that says why.
export function TooComplexBody({ markdown }) {
  return (
    <>
      <p className="text-xs text-neutral-500 mb-3">This post was too complex to format; it is shown as plain text.</p>
      <PlainBody markdown={markdown} />
    </>
  );
}

// Without it a render error would unmount the whole page. `text` returns the body's text,
// which is read only if it is shown.
export class PostBodyBoundary extends Component {
  constructor(props) {
    super(props);
    this.state = { text: props.text, failed: false };
  }

  static getDerivedStateFromProps(props, state) {
    return props.text === state.text ? null : { text: props.text, failed: false };
  }

  static getDerivedStateFromError() {
    return { failed: true };
  }

  render() {
    return this.state.failed ? <PlainBody markdown={this.props.text()} /> : this.props.children;
  }
}
