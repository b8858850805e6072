import { Component } from 'react';

// A body whose parse or render fails (nesting deeper than the stack reaches, for instance)
// is shown as its own text, unformatted; the view around it stays.
export function PlainBody({ markdown }) {
  return <pre className="whitespace-pre-wrap break-words font-sans text-[15px] leading-relaxed text-neutral-300">{markdown}</pre>;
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
