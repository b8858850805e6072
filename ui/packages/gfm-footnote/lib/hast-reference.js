// Footnote calls as HTML elements, for the syntax-tree-to-HTML-tree step: a call becomes a
// superscript link to its note, numbered in the order of first call, with an id of its own
// for the note's link back (`-2`, `-3`, ... on later calls of the same note).
//
// The step keeps the order of first calls as a list, and the default handler finds a call's
// number by searching that list, once per call: many distinct calls cost time in the square
// of their count. Here the numbers are kept in a map beside the list, which the step still
// fills, since it writes the notes from it at the end.
import { normalizeUri } from 'micromark-util-sanitize-uri';

const numbersOfRun = new WeakMap();

function numbersOf(state) {
  let numbers = numbersOfRun.get(state);
  if (!numbers) {
    numbers = new Map();
    numbersOfRun.set(state, numbers);
  }
  return numbers;
}

export function footnoteReference(state, node) {
  const prefix = typeof state.options.clobberPrefix === 'string' ? state.options.clobberPrefix : 'user-content-';
  const id = String(node.identifier).toUpperCase();
  const slug = normalizeUri(id.toLowerCase());
  const numbers = numbersOf(state);
  let number = numbers.get(id);
  if (number === undefined) {
    number = state.footnoteOrder.push(id);
    numbers.set(id, number);
  }
  const call = (state.footnoteCounts.get(id) ?? 0) + 1;
  state.footnoteCounts.set(id, call);

  const link = {
    type: 'element',
    tagName: 'a',
    properties: {
      href: `#${prefix}fn-${slug}`,
      id: `${prefix}fnref-${slug}${call > 1 ? `-${call}` : ''}`,
      dataFootnoteRef: true,
      ariaDescribedBy: ['footnote-label'],
    },
    children: [{ type: 'text', value: String(number) }],
  };
  state.patch(node, link);
  const superscript = { type: 'element', tagName: 'sup', properties: {}, children: [link] };
  state.patch(node, superscript);
  return state.applyData(node, superscript);
}
