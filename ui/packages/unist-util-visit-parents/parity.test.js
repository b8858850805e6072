// @vitest-environment node
// The page's tree walk must call its visitors exactly as the published package does: the same
// nodes in the same order, with the same ancestors and indexes, the same effect of every
// answer a visitor may give (and of a visitor that changes the tree), and an error at the same
// step where the published walk throws one (in words of its own).
// The published package stays installed under another name for this comparison only.
import { createRequire } from 'node:module';
import path from 'node:path';
import { fromMarkdown } from 'mdast-util-from-markdown';
import { gfmFromMarkdown } from 'mdast-util-gfm';
import { toHast } from 'mdast-util-to-hast';
import { gfm } from 'micromark-extension-gfm';
import * as published from 'published-unist-util-visit-parents';
import { describe, expect, it } from 'vitest';
import { processorGrowth } from '../../src/testing/processorTime.js';
import * as ours from './index.js';

const MARKDOWN = [
  '# Title\n\nSome *emphasis* and **strong** text with a [link](https://example.org) and `code`.',
  '> A quote\n> > nested *deeper*\n>\n> - a list\n>   1. numbered\n\n- one\n- two\n  - three [^1]\n\n[^1]: a note',
  '| a | b |\n| - | - |\n| 1 | *2* |\n\n~~struck~~ www.example.org and ada@example.org\n\n```js\nlet a;\n```',
  `${'- '.repeat(40)}deep\n\n${'> '.repeat(40)}deeper`,
].join('\n\n');

// A tree of each kind the page walks: the Markdown syntax tree and the HTML tree.
const trees = () => {
  const mdast = fromMarkdown(MARKDOWN, { extensions: [gfm()], mdastExtensions: [gfmFromMarkdown()] });
  return { mdast, hast: toHast(structuredClone(mdast)) };
};

const nameOf = (node) => `${node.type}${node.tagName ? `<${node.tagName}>` : ''}${typeof node.value === 'string' ? `:${node.value.slice(0, 12)}` : ''}`;

// Walks a fresh tree with `make(log)`'s visitors and returns the calls (with the ancestors as
// they were at each call) and the tree as the walk left it.
function walk(module, kind, args) {
  const tree = trees()[kind];
  const log = [];
  const record =
    (label, answer) =>
    (node, ancestors, index) => {
      log.push(`${label} ${nameOf(node)} @${index} [${ancestors.map(nameOf).join(' ')}]`);
      return answer?.(node, ancestors, index, log.length);
    };
  try {
    module.visitParents(tree, ...args(record, module));
  } catch (error) {
    log.push(error instanceof Error ? 'threw' : 'threw something other than an Error');
  }
  return { log, tree: JSON.stringify(tree) };
}

// Visitors that answer in every way a visitor may.
const skipLists = (node) => (node.type === 'list' || node.tagName === 'ul' ? 'skip' : undefined);
const exitAt = (count) => (_node, _ancestors, _index, calls) => (calls === count ? false : undefined);
// Splits each text in two, going on after both halves, as the address literals do.
const splitTexts = (node, ancestors, index) => {
  if (node.type !== 'text' || node.value.length < 2) return undefined;
  const parent = ancestors.at(-1);
  parent.children.splice(index, 1, { type: 'text', value: node.value.slice(0, 1) }, { type: 'text', value: node.value.slice(1) });
  return index + 2;
};
// Removes each inline code and goes on at the node that took its place.
const removeCode = (node, ancestors, index) => {
  if (node.type !== 'inlineCode' && node.tagName !== 'code') return undefined;
  ancestors.at(-1).children.splice(index, 1);
  return [true, index];
};

const CASES = [
  ['an enter visitor', (record) => [record('enter')]],
  ['an enter visitor, children from last to first', (record) => [record('enter'), true]],
  ['a test and an enter visitor', (record) => ['text', record('enter')]],
  ['a function test, children from last to first', (record) => [(node) => node.type !== 'text', record('enter'), true]],
  ['enter and exit visitors with a test', (record) => [['paragraph', 'element'], { enter: record('enter'), exit: record('exit') }]],
  ['an exit visitor alone', (record) => [{ exit: record('exit') }]],
  ['a visitor that passes over lists', (record) => [record('enter', skipLists)]],
  ['a visitor that ends the walk', (record) => [{ enter: record('enter', exitAt(25)), exit: record('exit') }]],
  ['an exit visitor that ends the walk', (record) => [{ enter: record('enter'), exit: record('exit', exitAt(30)) }]],
  ['a visitor that splits texts', (record) => [record('enter', splitTexts)]],
  ['a visitor that splits texts from last to first', (record) => ['text', record('enter', splitTexts), true]],
  ['a visitor that removes code', (record) => [record('enter', removeCode)]],
  ['an exit visitor that goes on at an index', (record) => [{ exit: record('exit', (_node, _ancestors, index) => (index === 1 ? 3 : undefined)) }]],
  ['an exit visitor that answers skip', (record) => [{ exit: record('exit', () => 'skip') }]],
  ['an enter visitor of the wrong kind', () => [{ enter: 'x', exit: () => {} }]],
  ['visitors without an exit', (record) => [{ enter: record('enter') }]],
  ['no visitor', () => [undefined]],
];

describe('the tree walk', () => {
  it('is the one that the Markdown renderer and the address literals load', () => {
    const here = createRequire(import.meta.url);
    for (const user of ['unist-util-visit', 'mdast-util-find-and-replace']) {
      const fromUser = createRequire(here.resolve(user));
      expect(path.dirname(fromUser.resolve('unist-util-visit-parents'))).toBe(import.meta.dirname);
    }
  });

  it.each(CASES.flatMap(([name, args]) => ['mdast', 'hast'].map((kind) => [name, kind, args])))(
    'calls %s on the %s tree as the published walk does',
    (_name, kind, args) => {
      const theirs = walk(published, kind, args);
      expect(theirs.log.length).toBeGreaterThan(0);
      expect(walk(ours, kind, args)).toEqual(theirs);
    },
  );

  it('refuses what is not a tree as the published walk does', () => {
    for (const tree of [null, 'text', 3]) {
      expect(() => ours.visitParents(tree, () => {})).toThrow(/the tree is .*, not a node/);
      expect(() => published.visitParents(tree, () => {})).toThrow();
    }
  });
});

// One `- ` or `>` per level makes a tree as deep as the body is long.
function nested(depth) {
  let node = { type: 'text', value: 'a' };
  for (let level = 0; level < depth; level++) node = { type: 'listItem', children: [{ type: 'list', children: [node] }] };
  return { type: 'root', children: [node] };
}

describe('walking a deep tree', () => {
  it('takes time in proportion to its depth', () => {
    let visited = 0;
    // Two walks per timing, of trees deep enough that each takes several milliseconds: walks
    // of shallower trees are timed too unevenly to compare.
    const step = (tree) => {
      for (let walk = 0; walk < 2; walk++) ours.visitParents(tree, () => void (visited += 1));
    };
    expect(processorGrowth(step, nested(20000), nested(80000), { runs: 5 })).toBeLessThan(10);
    expect(visited).toBeGreaterThan(0);
  });

  it('walks a tree deeper than any stack reaches, every node in order', () => {
    const depth = 100000;
    const seen = [];
    ours.visitParents(nested(depth), (node, ancestors) => {
      if (node.type === 'text') seen.push(ancestors.length);
    });
    expect(seen).toEqual([2 * depth + 1]);
  });
});
