import { Component } from 'react';

// A body whose parse or render fails (nesting deeper than the stack reaches, for instance)
// is shown as its own text, unformatted; the view around it stays.
export function PlainBody({ markdown }) {
  return <pre className="whitespace-pre-wrap break-words font-sans text-[15px] leading-relaxed text-neutral-300">{markdown}</pre>;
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
