// A post body's HTML tree cut into slices that the page draws a few per frame. Each slice is a
// root of whole top-level blocks, and a block too large to lay out in one go is cut first:
// a long paragraph into paragraphs of a part of its text each, preformatted text into runs of
// its lines, a long table or list into parts of its rows or items (a numbered list's parts
// numbered on from the one before), a long quote or the footnotes into parts of their blocks,
// those cut in turn. The pieces of one block sit in wrappers whose classes join them again
// (no gap between the paragraphs of one, one box around the lines of one block of code, one
// bar beside one quote), so the reader sees the block as it was.
// Every node stays, in its order: find-in-page and the reading position see the whole body.

// About what one piece and one slice cost the page to draw, in characters of text: each
// element or text node costs as much as NODE_COST characters (the page's renderer makes an
// element of it, with its attributes, in about the time it takes to lay out that much text),
// so a slice of many small nodes holds fewer of them than a slice of long text does.
export const PIECE_WEIGHT = 4000;
export const SLICE_WEIGHT = 16000;
export const NODE_COST = 16;

// The joining classes of a piece: those before the last lose their bottom margin (and the
// bottom of their box), those after the first the top of their box.
const JOIN = {
  p: { notLast: '[&>p]:mb-0' },
  pre: {
    notLast: '[&>pre]:mb-0 [&>pre]:rounded-b-none [&>pre]:border-b-0 [&>pre]:pb-0',
    notFirst: '[&>pre]:rounded-t-none [&>pre]:border-t-0 [&>pre]:pt-0',
  },
  ul: { notLast: '[&>ul]:mb-0 [&>ul]:pb-1' },
  ol: { notLast: '[&>ol]:mb-0 [&>ol]:pb-1' },
  table: { notLast: '[&>div]:mb-0' },
  // A quote's parts hold their blocks' margins inside, so the bar beside them runs on.
  blockquote: { notLast: '[&>blockquote]:mb-0 [&>blockquote]:flow-root', notFirst: '[&>blockquote]:mt-0' },
  section: {},
};

// The first item of a list part that goes on with the item before has no marker.
const GOES_ON = '[&>ul>li:first-child]:list-none [&>ol>li:first-child]:list-none';

// The elements that make a list item hold blocks rather than running text.
const BLOCKS = new Set(['p', 'pre', 'ul', 'ol', 'blockquote', 'table', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'hr', 'div', 'section']);

// Quotes nested deeper than this are kept whole below it.
const CUT_DEPTH = 64;

// Lists and quotes nested deeper than this many levels (a list item or a quote each) are
// drawn flattened into the one at this level: the browser's layout of nesting costs more
// than the square of its depth (in the desktop window a list 512 deep on one line was laid
// out at no cost that the opening of the post did not already have, 1,000 deep held the page
// thread 0.2 s between two frames, 2,000 deep 0.4 s). The bound sits far below that cost,
// and past the depth at which a post's column has width left for text (each list level
// indents 24 pixels of about 620).
export const DRAWN_DEPTH = 32;

const LEVELS = new Set(['li', 'blockquote']);
const CONTAINERS = new Set(['ul', 'ol', 'li', 'blockquote']);
const isContainer = (node) => node.type === 'element' && CONTAINERS.has(node.tagName);

// Flattens, in place, every list item or quote at DRAWN_DEPTH levels: the lists, items and
// quotes inside it give way to what they hold, in its order, so every word, link and emphasis
// stays with its formatting and only the indentation past the bound is lost (and white space
// that draws as nothing). The running text of each item flattened into it becomes a paragraph
// of its own, so items still start on a line of their own. Returns `root`. Walked with stacks of its own, each node once.
export function flattenDeepContainers(root, depth = DRAWN_DEPTH) {
  const pending = [{ node: root, level: 0 }];
  while (pending.length > 0) {
    const { node, level } = pending.pop();
    if (node.type !== 'element' && node.type !== 'root') continue;
    const inside = level + (LEVELS.has(node.tagName) ? 1 : 0);
    if (inside >= depth) node.children = flattenedContent(node.children);
    else for (const child of node.children) pending.push({ node: child, level: inside });
  }
  return root;
}

// The nodes of `children` with every list, item and quote among them (and inside those)
// replaced by what it holds; running text directly in a flattened item goes into a paragraph.
function flattenedContent(children) {
  const content = [];
  // Nodes still to place, last first; `null` closes a flattened container.
  const pending = [...children].reverse();
  let within = 0;
  let paragraph = null;
  // Adjacent texts are joined, and white space after white space is left out: the line ends
  // that stood between the flattened containers, one or two a level, draw as nothing, and
  // would otherwise weigh as much as the nesting is deep.
  const place = (target, node) => {
    const last = target.at(-1);
    if (node.type !== 'text' || last?.type !== 'text') target.push(node);
    else if (!(/\s/.test(last.value.at(-1)) && node.value.trim() === '')) target[target.length - 1] = { type: 'text', value: last.value + node.value };
  };
  while (pending.length > 0) {
    const node = pending.pop();
    if (node === null) {
      within -= 1;
      paragraph = null;
    } else if (isContainer(node)) {
      within += 1;
      paragraph = null;
      pending.push(null);
      for (let i = node.children.length - 1; i >= 0; i--) pending.push(node.children[i]);
    } else if (node.type === 'element' && BLOCKS.has(node.tagName)) {
      paragraph = null;
      content.push(node);
    } else if (within > 0 && (paragraph || node.type !== 'text' || node.value.trim() !== '')) {
      if (!paragraph) {
        paragraph = element('p', {}, []);
        content.push(paragraph);
      }
      place(paragraph.children, node);
    } else {
      place(content, node);
    }
  }
  return content;
}

// Text length plus node count of a subtree, walked with a stack of its own (trees can be as
// deep as the body is long).
export function weightOf(root) {
  let weight = 0;
  const pending = [root];
  while (pending.length > 0) {
    const node = pending.pop();
    weight += 1 + (typeof node.value === 'string' ? node.value.length : 0);
    if (node.children) for (const child of node.children) pending.push(child);
  }
  return weight;
}

// What a subtree costs the page to draw: its text and the text of its attributes, and
// NODE_COST for each node. Pieces and slices are cut by it.
export function costOf(root) {
  let cost = 0;
  const pending = [root];
  while (pending.length > 0) {
    const node = pending.pop();
    cost += NODE_COST + (typeof node.value === 'string' ? node.value.length : 0);
    if (node.properties) cost += attributeLength(node.properties);
    if (node.children) for (const child of node.children) pending.push(child);
  }
  return cost;
}

const element = (tagName, properties, children) => ({ type: 'element', tagName, properties, children });

// Where `text` holds `character` last after `start` and at or before `end`, or -1. Looked
// for in that span alone: a search back from `end` over the whole text, once per part of a
// long text without one, would cost in the square of its length.
export function lastIndexBetween(text, character, start, end) {
  const at = text.slice(start + 1, end + 1).lastIndexOf(character);
  return at < 0 ? -1 : start + 1 + at;
}

// Splits a long text at line ends (or spaces) into parts of about `size` characters.
function splitText(node, size) {
  const parts = [];
  const { value } = node;
  let start = 0;
  while (value.length - start > size) {
    let end = lastIndexBetween(value, '\n', start, start + size);
    if (end < 0) end = lastIndexBetween(value, ' ', start, start + size);
    if (end < 0) end = start + size;
    else end += 1;
    parts.push({ type: 'text', value: value.slice(start, end) });
    start = end;
  }
  parts.push({ type: 'text', value: value.slice(start) });
  return parts;
}

// The parts of a child too heavy for a group: a long text split at line ends or spaces; in
// running text (`inline`), an element such as a link or an emphasis split into copies of
// itself that each hold a part of its content, which read on as one.
// The parts after the first of an element whose attributes are longer than a piece go without
// them: the page parses the address of every link it draws, so a link whose address is as
// long as its text, carried by each of its parts, would cost in the square of its length.
// The first part keeps the address.
function partsOf(child, size, inline) {
  if (child.type === 'text') return child.value.length > size ? splitText(child, size) : [child];
  if (inline && child.type === 'element' && child.children?.length > 0 && costOf(child) > size) {
    const long = attributeLength(child.properties ?? {}) > size;
    return group(child.children, size, inline).map((children, index) =>
      long && index > 0 ? { ...child, properties: {}, children } : { ...child, children },
    );
  }
  return [child];
}

// Groups `children` into runs of about `size` cost, heavy children split first.
function group(children, size, inline = false) {
  const groups = [];
  let current = [];
  let weight = 0;
  for (const child of children) {
    const parts = partsOf(child, size, inline);
    for (const part of parts) {
      const partWeight = costOf(part);
      if (current.length > 0 && weight + partWeight > size) {
        groups.push(current);
        current = [];
        weight = 0;
      }
      current.push(part);
      weight += partWeight;
    }
  }
  if (current.length > 0 || groups.length === 0) groups.push(current);
  return groups;
}

function joined(tagName, blocks) {
  if (blocks.length === 1) return blocks;
  const join = JOIN[tagName];
  return blocks.map((block, index) => {
    const classes = [index < blocks.length - 1 && join.notLast, index > 0 && join.notFirst].filter(Boolean);
    return element('div', classes.length > 0 ? { className: classes } : {}, [block]);
  });
}

function cutParagraph(node) {
  return joined('p', group(node.children, PIECE_WEIGHT, true).map((children) => element('p', node.properties, children)));
}

// `pre` holding one `code` with its text: pieces of whole lines, each its own `pre > code`.
function cutPreformatted(node) {
  const [code] = node.children;
  if (node.children.length !== 1 || code.type !== 'element' || code.tagName !== 'code') return [node];
  return joined(
    'pre',
    group(code.children, PIECE_WEIGHT).map((children) => element('pre', node.properties, [element('code', code.properties, children)])),
  );
}

// The parts of a list item heavier than a piece, each a copy of the item holding a part of
// its content: its blocks, cut first where they are heavy, or its running text.
function itemParts(item, depth) {
  const blocks = item.children.some((child) => child.type === 'element' && BLOCKS.has(child.tagName));
  const content = blocks ? cutBlocks(item.children, depth + 1) : item.children;
  return group(content, PIECE_WEIGHT, !blocks).map((children) => ({ ...item, children }));
}

// A list in parts of its items, an item heavier than a piece cut into parts of its content
// first. A part that goes on with an item begun in the part before draws that item without a
// marker of its own (and, in a numbered list, under the number of the item it goes on); the
// parts of a numbered list go on from the number the part before ended at.
function cutList(node, depth) {
  const items = [];
  for (const child of node.children) {
    const heavy = depth < CUT_DEPTH && child.type === 'element' && child.tagName === 'li' && costOf(child) > PIECE_WEIGHT;
    if (heavy) itemParts(child, depth).forEach((part, index) => items.push({ node: part, goesOn: index > 0 }));
    else items.push({ node: child, goesOn: false });
  }
  const groups = [];
  let weight = 0;
  for (const item of items) {
    const itemWeight = costOf(item.node);
    if (groups.length === 0 || item.goesOn || (groups.at(-1).length > 0 && weight + itemWeight > PIECE_WEIGHT)) {
      groups.push([]);
      weight = 0;
    }
    groups.at(-1).push(item);
    weight += itemWeight;
  }
  const numbered = node.tagName === 'ol';
  let next = Number.isInteger(node.properties?.start) ? node.properties.start : 1;
  const parts = groups.map((group) => {
    const properties = numbered ? { ...node.properties, start: group[0].goesOn ? next - 1 : next } : node.properties;
    for (const item of group) if (!item.goesOn && item.node.type === 'element' && item.node.tagName === 'li') next += 1;
    return element(node.tagName, properties, group.map((item) => item.node));
  });
  const joinedParts = joined(node.tagName, parts);
  groups.forEach((group, index) => {
    if (group[0].goesOn) (joinedParts[index].properties.className ??= []).push(GOES_ON);
  });
  return joinedParts;
}

// A quote or the footnotes in parts of their blocks, each block cut first where it is heavy.
function cutContainer(node, depth) {
  const groups = group(cutBlocks(node.children, depth + 1), PIECE_WEIGHT);
  return joined(node.tagName, groups.map((children) => element(node.tagName, node.properties, children)));
}

// A table's head (and what comes before its body) stays with its first part, what follows
// its body with its last; its body rows are cut into parts.
function cutTable(node) {
  const at = node.children.findIndex((child) => child.tagName === 'tbody');
  if (at < 0) return [node];
  const body = node.children[at];
  const groups = group(body.children, PIECE_WEIGHT);
  const parts = groups.map((rows, index) =>
    element('table', node.properties, [
      ...(index === 0 ? node.children.slice(0, at) : []),
      element('tbody', body.properties, rows),
      ...(index === groups.length - 1 ? node.children.slice(at + 1) : []),
    ]),
  );
  return joined('table', parts);
}

const CUTS = {
  p: cutParagraph,
  pre: cutPreformatted,
  ul: cutList,
  ol: cutList,
  table: cutTable,
  blockquote: cutContainer,
  section: cutContainer,
};

// `blocks`, those heavier than a piece cut where they can be.
function cutBlocks(blocks, depth) {
  const pieces = [];
  for (const node of blocks) {
    const cut = node.type === 'element' && depth < CUT_DEPTH ? CUTS[node.tagName] : undefined;
    if (cut && costOf(node) > PIECE_WEIGHT) pieces.push(...cut(node, depth));
    else pieces.push(node);
  }
  return pieces;
}

// The top-level blocks of `root`, those heavier than a piece cut where they can be.
export function piecesOf(root) {
  return cutBlocks(root.children, 0);
}

// The length of the text in an element's attributes.
function attributeLength(properties) {
  let length = 0;
  for (const value of Object.values(properties)) {
    if (typeof value === 'string') length += value.length;
    else if (Array.isArray(value)) for (const item of value) length += String(item).length;
  }
  return length;
}

// The slices of `root`: roots of consecutive pieces of about SLICE_WEIGHT cost each, at least
// one. The first is of about one piece: it is laid out on the screen, where the slices after
// it are laid out only once they come near it.
export function slicesOf(root) {
  const pieces = piecesOf(root);
  let first = 0;
  for (let weight = 0; first < pieces.length && (first === 0 || weight + costOf(pieces[first]) <= PIECE_WEIGHT); first++) {
    weight += costOf(pieces[first]);
  }
  const rest = first < pieces.length ? group(pieces.slice(first), SLICE_WEIGHT) : [];
  return [pieces.slice(0, first), ...rest].map((children) => ({ type: 'root', children }));
}

// Marks the paragraph that a body's slices end in as going on in the slices that follow
// them (read apart, on another thread): it loses its bottom margin, as a paragraph's pieces
// before the last do.
export function goesOnAfter(slices) {
  const blocks = slices.at(-1)?.children;
  const last = blocks?.findLast((node) => node.type === 'element');
  if (!last) return;
  const isParagraph = (node) => node.type === 'element' && node.tagName === 'p';
  if (isParagraph(last)) {
    blocks[blocks.lastIndexOf(last)] = element('div', { className: [JOIN.p.notLast] }, [last]);
  } else if (last.tagName === 'div' && last.children.length === 1 && isParagraph(last.children[0])) {
    (last.properties.className ??= []).push(JOIN.p.notLast);
  }
}
