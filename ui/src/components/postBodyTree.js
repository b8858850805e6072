import { footnoteReference } from 'micromark-extension-gfm-footnote';
import remarkGfm from 'remark-gfm';
import remarkParse from 'remark-parse';
import remarkRehype from 'remark-rehype';
import { unified } from 'unified';
import { slicesOf } from './postBodySlices.js';

// The syntax tree of a post body, read exactly as the Markdown renderer reads it in its own
// parse step: remark-parse with remark-gfm at its defaults.
const parser = unified().use(remarkParse).use(remarkGfm).freeze();

export function parsePostBody(markdown) {
  return parser.parse(markdown);
}

// Footnote calls numbered through a map: the default handler searches the list of notes
// once per call. Raw HTML passes to the page's renderer, which shows it as text.
export const remarkRehypeOptions = { handlers: { footnoteReference } };
const toHtmlTree = unified()
  .use(remarkParse)
  .use(remarkGfm)
  .use(remarkRehype, { ...remarkRehypeOptions, allowDangerousHtml: true })
  .freeze();

// The HTML tree of a post body, made as the Markdown renderer makes it before it filters
// addresses and turns elements into the page's own.
export function htmlTreeOf(markdown) {
  return toHtmlTree.runSync(toHtmlTree.parse(markdown), markdown);
}

// A tree can be as deep as its body is long (one `>` or `- ` per level), and copying a deep
// tree between threads recurses once per level until the stack runs out. So it travels as
// a flat list, parent before children: each node as it is, its `children` replaced by their
// count. Both directions walk with a stack of their own.
export function flattenTree(root) {
  const nodes = [];
  const pending = [root];
  while (pending.length > 0) {
    const node = pending.pop();
    if (!node.children) {
      nodes.push(node);
      continue;
    }
    nodes.push({ ...node, children: node.children.length });
    for (let i = node.children.length - 1; i >= 0; i--) pending.push(node.children[i]);
  }
  return nodes;
}

// Takes over the nodes of a list that flattenTree made and returns its root.
export function rebuildTree(nodes) {
  const open = [];
  for (const node of nodes) {
    const parent = open.at(-1);
    if (parent) {
      parent.node.children.push(node);
      parent.left -= 1;
    }
    if (typeof node.children === 'number') {
      const count = node.children;
      node.children = [];
      if (count > 0) open.push({ node, left: count });
    }
    while (open.length > 0 && open.at(-1).left === 0) open.pop();
  }
  return nodes[0];
}

// The parse thread's side of one post body. `{ fetch: request }` reads the body from the
// service with `fetchBody` (a failure is answered as `{ failed }`), answers it as `{ bytes }`
// (its text in UTF-8, posted with the list of buffers to hand over)
// and goes on as for `{ markdown }`, which is answered with the number of slices of its HTML
// tree (once the whole body is read); `{ slice }` is answered with that slice as a flat list.
// A failure (a body nested deeper than the thread's stack reaches, a message it cannot read)
// is answered with its reason, so the page is never left waiting. `answer` returns its
// answer, or answers later through `post(answer, handedOver)`.
export function createPostBodyJob(fetchBody = null) {
  let slices = null;
  const read = (markdown) => {
    try {
      slices = slicesOf(htmlTreeOf(markdown));
      return { count: slices.length };
    } catch (error) {
      return { error: String(error?.message ?? error) };
    }
  };
  return function answer(message, post) {
    if (message?.fetch !== undefined && fetchBody) {
      fetchBody(message.fetch).then(
        (markdown) => {
          // Handed over as bytes that change owner rather than as text: a copy of a text of
          // megabytes takes the page's thread as long to take in as a frame lasts, many times.
          const bytes = new TextEncoder().encode(markdown).buffer;
          post({ bytes }, [bytes]);
          post(read(markdown));
        },
        (failure) => post({ failed: String(failure?.message ?? failure) }),
      );
      return undefined;
    }
    if (typeof message?.markdown === 'string') return read(message.markdown);
    try {
      const index = message?.slice;
      if (slices && Number.isInteger(index) && index >= 0 && index < slices.length) {
        return { slice: index, nodes: flattenTree(slices[index]) };
      }
      return { error: 'the parse thread got a message it cannot answer' };
    } catch (error) {
      return { error: String(error?.message ?? error) };
    }
  };
}
