// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { flattenTree, parsePostBody, rebuildTree } from './postBodyTree.js';

function nested(depth) {
  let node = { type: 'text', value: 'deepest' };
  for (let level = 0; level < depth; level++) node = { type: 'blockquote', children: [node], position: { level } };
  return { type: 'root', children: [node, { type: 'thematicBreak' }] };
}

// Walks two trees side by side with a stack of its own, as deep trees need.
function sameTree(left, right) {
  const pending = [[left, right]];
  while (pending.length > 0) {
    const [a, b] = pending.pop();
    const { children: aChildren, ...aRest } = a;
    const { children: bChildren, ...bRest } = b;
    expect(bRest).toEqual(aRest);
    expect(bChildren?.length).toBe(aChildren?.length);
    aChildren?.forEach((child, i) => pending.push([child, bChildren[i]]));
  }
}

describe('a syntax tree between threads', () => {
  it('travels as its flat list however deep it is', () => {
    const tree = nested(20000);
    sameTree(tree, rebuildTree(structuredClone(flattenTree(tree))));
  });

  it('comes back whole: every field, empty child lists and sibling order', () => {
    const tree = parsePostBody('# Title\n\n> quote *em* **strong**\n\n1. a\n2. b\n\n| x | y |\n|:-|-:|\n| 1 | 2 |\n\n[^n]: note\n');
    tree.children.push({ type: 'paragraph', children: [] });
    expect(rebuildTree(structuredClone(flattenTree(tree)))).toEqual(tree);
  });
});
