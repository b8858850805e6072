import { footnoteReference } from 'micromark-extension-gfm-footnote';
import remarkGfm from 'remark-gfm';
import remarkParse from 'remark-parse';
import remarkRehype from 'remark-rehype';
import { unified } from 'unified';
import { PART_LENGTH, groupsOf, partsOf } from './postBodyParts.js';
import { proseTreeOf } from './postBodyProse.js';
import { costOf, flattenDeepContainers, goesOnAfter, slicesOf } from './postBodySlices.js';

// The syntax tree of a post body, read exactly as the Markdown renderer reads it in its own
// parse step: remark-parse with remark-gfm at its defaults.
const parser = unified().use(remarkParse).use(remarkGfm).freeze();

export function parsePostBody(markdown) {
  return parser.parse(markdown);
}

// Footnote calls numbered through a map: the default handler searches the list of notes
// once per call. Raw HTML passes to the page's renderer, which shows it as text.
export const remarkRehypeOptions = { handlers: { footnoteReference } };

// The page draws no node's place in the text, so the syntax tree drops them before the HTML
// tree is made: three objects fewer per node to make, keep and hand over.
function withoutPositions() {
  return (tree) => {
    const pending = [tree];
    while (pending.length > 0) {
      const node = pending.pop();
      delete node.position;
      if (node.children) for (const child of node.children) pending.push(child);
    }
  };
}

const toHtmlTree = unified()
  .use(remarkParse)
  .use(remarkGfm)
  .use(withoutPositions)
  .use(remarkRehype, { ...remarkRehypeOptions, allowDangerousHtml: true })
  .freeze();

// The HTML tree of a body (or a part of one) through the Markdown parser.
export function markdownTreeOf(markdown) {
  return toHtmlTree.runSync(toHtmlTree.parse(markdown), markdown);
}

// Plain prose is read without the parser, to the same tree.
function htmlTreeOfPart(markdown) {
  return proseTreeOf(markdown) ?? markdownTreeOf(markdown);
}

// Appends the top-level nodes of a part's HTML tree to those of the parts before it: a
// paragraph that the part goes on with takes the first paragraph of the part, after the
// line end that the cut fell on.
function appendPart(children, part, continues) {
  if (children.length === 0) {
    children.push(...part);
    return;
  }
  const last = children.at(-1);
  const [first] = part;
  if (continues && isParagraph(last) && isParagraph(first)) {
    const [head, ...rest] = first.children;
    appendText(last.children, '\n');
    if (head?.type === 'text') appendText(last.children, head.value);
    else if (head) last.children.push(head);
    last.children.push(...rest);
    children.push(...part.slice(1));
  } else if (part.length > 0) {
    children.push({ type: 'text', value: '\n' }, ...part);
  }
}

const isParagraph = (node) => node?.type === 'element' && node.tagName === 'p';

function appendText(children, value) {
  const last = children.at(-1);
  if (last?.type === 'text') last.value += value;
  else children.push({ type: 'text', value });
}

// The HTML tree of a post body, made as the Markdown renderer makes it before it filters
// addresses and turns elements into the page's own (without the nodes' places in the text).
// A long body is read in parts (postBodyParts.js) of about `partLength` whose trees are joined.
export function htmlTreeOf(markdown, partLength = PART_LENGTH) {
  const parts = partsOf(markdown, partLength);
  if (parts.length === 1) return htmlTreeOfPart(markdown);
  const children = [];
  for (const { start, end, continues } of parts) appendPart(children, htmlTreeOfPart(markdown.slice(start, end)).children, continues);
  return { type: 'root', children };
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
// (its text in UTF-8, posted with the list of buffers to hand over) and goes on as for
// `{ markdown }`. A body is read on up to `threads` threads (one by default): where it is
// long enough and can be cut (postBodyParts.js), the parts after the first share go to the
// page as `{ groups: [{ bytes, goesOn }] }` (each share's text in UTF-8, handed over) for a
// thread of its own each, sent there as `{ group: bytes, goesOn }`. Each thread answers its
// share with the number of slices of its HTML tree (once it is read), and `{ slice }` with
// that slice as a flat list and its cost to draw (postBodySlices.js: lists and quotes nested
// past a bound flattened first); the slices of the
// shares, in order, are the body's. `goesOn`
// says that the next share goes on with the paragraph this one ends in.
// A failure (a body nested deeper than the thread's stack reaches, a message it cannot read)
// is answered with its reason, so the page is never left waiting. `answer` returns its
// answer, or answers later through `post(answer, handedOver)`.
export function createPostBodyJob(fetchBody = null) {
  let slices = null;
  const readShare = (markdown, goesOn) => {
    try {
      slices = slicesOf(flattenDeepContainers(htmlTreeOf(markdown)));
      if (goesOn) goesOnAfter(slices);
      return { count: slices.length };
    } catch (error) {
      return { error: String(error?.message ?? error) };
    }
  };
  const read = (markdown, threads, post) => {
    const groups = groupsOf(markdown, threads);
    if (groups.length > 1) {
      const shares = groups.slice(1).map((group, index) => ({
        bytes: new TextEncoder().encode(markdown.slice(group.start, group.end)).buffer,
        goesOn: groups[index + 2]?.continues === true,
      }));
      post(
        { groups: shares },
        shares.map((share) => share.bytes),
      );
    }
    return readShare(markdown.slice(groups[0].start, groups[0].end), groups[1]?.continues === true);
  };
  return function answer(message, post) {
    const threads = Number.isInteger(message?.threads) ? message.threads : 1;
    if (message?.fetch !== undefined && fetchBody) {
      fetchBody(message.fetch).then(
        (markdown) => {
          // Handed over as bytes that change owner rather than as text: a copy of a text of
          // megabytes takes the page's thread as long to take in as a frame lasts, many times.
          const bytes = new TextEncoder().encode(markdown).buffer;
          post({ bytes }, [bytes]);
          post(read(markdown, threads, post));
        },
        (failure) => post({ failed: String(failure?.message ?? failure) }),
      );
      return undefined;
    }
    if (typeof message?.markdown === 'string') return read(message.markdown, threads, post);
    if (typeof message?.group?.byteLength === 'number') return readShare(new TextDecoder().decode(message.group), message.goesOn === true);
    try {
      const index = message?.slice;
      if (slices && Number.isInteger(index) && index >= 0 && index < slices.length) {
        return { slice: index, nodes: flattenTree(slices[index]), cost: costOf(slices[index]) };
      }
      return { error: 'the parse thread got a message it cannot answer' };
    } catch (error) {
      return { error: String(error?.message ?? error) };
    }
  };
}
