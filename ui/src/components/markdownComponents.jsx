import { RemoteImage } from './RemoteImage.jsx';

// Element renderers for post bodies: each passes on only the content (and the address, the
// image source, the code class or a list's first number) and drops every other attribute the
// renderer supplies.

const INLINE_CODE = 'px-1.5 py-0.5 rounded bg-ink-800 text-kscyan-400 text-[0.85em] font-mono';

function plain(Tag, className) {
  return function Element({ children }) {
    return <Tag className={className}>{children}</Tag>;
  };
}

// A link's address longer than this is drawn empty, as the renderer's URL filter draws an
// address it refuses: the browser reads a link's address anew whenever it styles the link,
// which for an address of a megabyte holds the page's thread for tens of milliseconds (one
// of percent signs about 50 ms), and no web server takes a request of that length. The
// link's text stays as it is.
export const LONGEST_ADDRESS = 64 * 1024;

export const markdownComponents = {
  h1: plain('h1', 'text-2xl font-bold text-neutral-100 mt-8 mb-3 first:mt-0'),
  h2: plain('h2', 'text-xl font-bold text-neutral-100 mt-7 mb-3 first:mt-0'),
  h3: plain('h3', 'text-lg font-semibold text-neutral-100 mt-6 mb-2 first:mt-0'),
  p: plain('p', 'text-[15px] leading-relaxed text-neutral-300 mb-4'),
  a: function Link({ href, children }) {
    return (
      <a
        href={href?.length > LONGEST_ADDRESS ? '' : href}
        target="_blank"
        rel="noopener noreferrer"
        className="text-ksblue-400 hover:text-ksblue-500 underline underline-offset-2 decoration-ksblue-400/40 hover:decoration-ksblue-500"
      >
        {children}
      </a>
    );
  },
  strong: plain('strong', 'font-semibold text-neutral-100'),
  em: plain('em', 'italic text-neutral-200'),
  del: plain('del', 'text-neutral-500 line-through'),
  ul: plain('ul', 'list-disc list-outside pl-5 mb-4 space-y-1 text-[15px] leading-relaxed text-neutral-300'),
  // A list's first number is kept: a numbered list may start anywhere, and the parts of a
  // long one drawn apart go on from the part before.
  ol: function OrderedList({ start, children }) {
    return (
      <ol start={start} className="list-decimal list-outside pl-5 mb-4 space-y-1 text-[15px] leading-relaxed text-neutral-300">
        {children}
      </ol>
    );
  },
  li: plain('li', 'pl-1'),
  blockquote: plain('blockquote', 'border-l-2 border-kspurple-500/50 pl-4 my-4 text-neutral-400 italic'),
  hr: function Rule() {
    return <hr className="border-ink-700 my-6" />;
  },
  code: function Code({ className, children }) {
    if (className && className.includes('language-')) return <code className={className}>{children}</code>;
    return <code className={INLINE_CODE}>{children}</code>;
  },
  pre: plain(
    'pre',
    'bg-ink-900 border border-ink-800 rounded-lg p-3.5 mb-4 overflow-x-auto text-[13px] leading-relaxed font-mono text-neutral-300',
  ),
  table: function Table({ children }) {
    return (
      <div className="overflow-x-auto mb-4">
        <table className="w-full text-[14px] text-left border-collapse">{children}</table>
      </div>
    );
  },
  thead: plain('thead', 'border-b border-ink-700'),
  th: plain('th', 'px-3 py-2 font-semibold text-neutral-100'),
  td: plain('td', 'px-3 py-2 border-t border-ink-800 text-neutral-300'),
  img: function Image({ src, alt }) {
    return <RemoteImage src={src} alt={alt} />;
  },
};
