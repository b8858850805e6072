import { Component, useEffect, useMemo, useState } from 'react';

// About how much text one frame lays out in a few milliseconds.
export const PLAIN_PIECE_LENGTH = 8000;

// `text` in pieces of about `length` characters, cut after a line end where there is one.
export function textPieces(text, length = PLAIN_PIECE_LENGTH) {
  const pieces = [];
  let start = 0;
  while (text.length - start > length) {
    const lineEnd = text.lastIndexOf('\n', start + length);
    const end = lineEnd > start ? lineEnd + 1 : start + length;
    pieces.push(text.slice(start, end));
    start = end;
  }
  pieces.push(text.slice(start));
  return pieces;
}

// A body whose parse or render fails (nesting deeper than the stack reaches, for instance)
// is shown as its own text, unformatted; the view around it stays. A long text is drawn a
// piece per frame, since laying out a megabyte of text at once holds the page for a second.
export function PlainBody({ markdown }) {
  const pieces = useMemo(() => textPieces(markdown), [markdown]);
  const [drawn, setDrawn] = useState({ pieces, count: 1 });
  const count = drawn.pieces === pieces ? drawn.count : 1;
  useEffect(() => {
    if (count >= pieces.length) return undefined;
    const frame = requestAnimationFrame(() => setDrawn({ pieces, count: count + 1 }));
    return () => cancelAnimationFrame(frame);
  }, [pieces, count]);
  return (
    <div className="font-sans text-[15px] leading-relaxed text-neutral-300">
      {pieces.slice(0, count).map((piece, index) => (
        <pre key={index} className="whitespace-pre-wrap break-words font-sans">
          {piece}
        </pre>
      ))}
    </div>
  );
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

// Without it a render error would unmount the whole page.
export class PostBodyBoundary extends Component {
  constructor(props) {
    super(props);
    this.state = { markdown: props.markdown, failed: false };
  }

  static getDerivedStateFromProps(props, state) {
    return props.markdown === state.markdown ? null : { markdown: props.markdown, failed: false };
  }

  static getDerivedStateFromError() {
    return { failed: true };
  }

  render() {
    return this.state.failed ? <PlainBody markdown={this.props.markdown} /> : this.props.children;
  }
}
