import remarkGfm from 'remark-gfm';
import remarkParse from 'remark-parse';
import { unified } from 'unified';

// The syntax tree of a post body, read exactly as the Markdown renderer reads it in its own
// parse step: remark-parse with remark-gfm at its defaults.
const parser = unified().use(remarkParse).use(remarkGfm).freeze();

export function parsePostBody(markdown) {
  return parser.parse(markdown);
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

// The answer of the parse thread to one body: its flat tree, or why the parse failed (a body
// nested deeper than the thread's stack reaches, for instance).
export function answerParse(markdown) {
  try {
    return { nodes: flattenTree(parsePostBody(markdown)) };
  } catch (error) {
    return { error: String(error?.message ?? error) };
  }
}
