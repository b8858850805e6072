// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { createPostBodyJob, htmlTreeOf, rebuildTree } from './postBodyTree.js';
import { DRAWN_DEPTH, NODE_COST, PIECE_WEIGHT, SLICE_WEIGHT, flattenDeepContainers, piecesOf, slicesOf, weightOf } from './postBodySlices.js';

const lines = (count, line, separator = '\n') => Array.from({ length: count }, (_, i) => line(i)).join(separator);

function textOf(root) {
  let text = '';
  const pending = [root];
  while (pending.length > 0) {
    const node = pending.pop();
    if (node.type === 'text') text += node.value;
    if (node.children) for (let i = node.children.length - 1; i >= 0; i--) pending.push(node.children[i]);
  }
  return text;
}

function linksIn(root) {
  const links = [];
  const pending = [root];
  while (pending.length > 0) {
    const node = pending.pop();
    if (node.tagName === 'a') links.push(node);
    if (node.children) for (let i = node.children.length - 1; i >= 0; i--) pending.push(node.children[i]);
  }
  return links;
}

describe('the slices of a post body', () => {
  it.each([
    ['paragraphs', lines(4000, (i) => `paragraph ${i}`, '\n\n')],
    ['one paragraph of short lines', lines(4000, (i) => `line ${i} of one paragraph`)],
    ['one line without a break', lines(4000, (i) => `word${i}`, ' ')],
    ['one line without a space', 'x'.repeat(50000)],
    ['a link of one long run', `www.a${'.'.repeat(30000)}b`],
    ['an emphasis of many lines', `*${lines(3000, (i) => `line ${i}`)}*`],
    ['a paragraph of many inline elements', lines(1500, (i) => `*a${i}* [b](/u${i})`, ' ')],
    ['a block of code', `~~~\n${lines(4000, (i) => `code ${i}`)}\n~~~`],
    ['a table', `| a | b |\n| - | - |\n${lines(4000, (i) => `| ${i} | x |`)}`],
    ['a list', lines(4000, (i) => `- item ${i}`)],
    ['a numbered list', lines(4000, (i) => `${i + 1}. item ${i}`)],
    ['one list item of one long line', `- short\n- ${lines(6000, (i) => `word${i}`, ' ')}\n- short`],
    ['one list item of many paragraphs', `1. short\n\n2. ${lines(3000, (i) => `paragraph ${i}`, '\n\n   ')}\n\n3. short`],
    ['one list item of one long paragraph in a nested list', `- a\n  - ${lines(4000, (i) => `line ${i}`, '\n    ')}`],
    ['a quote of many paragraphs', lines(3000, (i) => `> paragraph ${i}\n>`)],
    ['a quote in a quote', lines(3000, (i) => `> > line ${i} *of* a quote`)],
    ['many footnotes', `${lines(2000, (i) => `[^n${i}]`, ' ')}\n\n${lines(2000, (i) => `[^n${i}]: note ${i}`)}`],
  ])('keep every text of %s in its order, in pieces and slices of bounded weight', (_name, markdown) => {
    const tree = htmlTreeOf(markdown);
    const slices = slicesOf(tree);
    expect(slices.map(textOf).join('')).toBe(textOf(tree));
    expect(slices.length).toBeGreaterThan(1);
    // A piece outweighs its bound by at most one of its parts (a row, an item, a link).
    for (const piece of piecesOf(tree)) expect(weightOf(piece)).toBeLessThan(PIECE_WEIGHT + 200);
    for (const slice of slices) expect(weightOf(slice)).toBeLessThan(SLICE_WEIGHT + PIECE_WEIGHT + 200);
  });

  // The page draws a slice's elements one by one, a node costing it about as much as NODE_COST
  // characters of text: a slice of small nodes holds fewer of them.
  const nodesIn = (root) => weightOf(root) - textOf(root).length;
  it.each([
    ['emphasis and links in one paragraph', lines(2000, (i) => `*a${i}* [b](/u${i})`, ' ')],
    ['short list items', lines(3000, (i) => `- ${i}`)],
    ['short paragraphs', lines(3000, (i) => `p${i}`, '\n\n')],
  ])('keep the slices of %s to a bounded number of nodes', (_name, markdown) => {
    const tree = htmlTreeOf(markdown);
    const slices = slicesOf(tree);
    expect(slices.map(textOf).join('')).toBe(textOf(tree));
    for (const slice of slices) expect(nodesIn(slice)).toBeLessThan((SLICE_WEIGHT + PIECE_WEIGHT) / NODE_COST);
  });

  it('numbers the parts of a numbered list on from the part before', () => {
    const tree = htmlTreeOf(lines(3000, (i) => `${i + 3}. item`));
    const parts = piecesOf(tree).map((piece) => piece.children[0]);
    expect(parts.length).toBeGreaterThan(1);
    let next = 3;
    for (const part of parts) {
      expect(part.tagName).toBe('ol');
      expect(part.properties.start).toBe(next);
      next += part.children.filter((child) => child.tagName === 'li').length;
    }
    expect(next).toBe(3003);
  });

  it.each([
    ['a tight list', `3. first\n4. ${lines(6000, (i) => `word${i}`, ' ')}\n5. third`, ['first', 'word0', 'third']],
    ['a loose list', `3. first\n\n4. ${lines(3000, (i) => `paragraph ${i}`, '\n\n   ')}\n\n5. third`, ['first', 'paragraph 0', 'third']],
  ])('keeps the numbers of %s whose one item is cut: its parts after the first go on under its number', (_name, markdown, starts) => {
    const shown = [];
    let parts = 0;
    for (const piece of piecesOf(htmlTreeOf(markdown))) {
      const [list] = piece.children;
      const goesOn = (piece.properties.className ?? []).join(' ').includes('li:first-child]:list-none');
      parts += 1;
      let number = list.properties.start;
      for (const [index, item] of list.children.filter((child) => child.tagName === 'li').entries()) {
        if (!(goesOn && index === 0)) shown.push([number, textOf(item).trim().split('\n')[0].split(' ').slice(0, starts[1].split(' ').length).join(' ')]);
        number += 1;
      }
    }
    expect(parts).toBeGreaterThan(2);
    expect(shown).toEqual([
      [3, starts[0]],
      [4, starts[1]],
      [5, starts[2]],
    ]);
  });

  it('gives the address of a long link to its first part alone, so a body travels in about its own size', () => {
    const markdown = `www.a${'.'.repeat(300000)}b`;
    const answer = createPostBodyJob();
    const { count } = answer({ markdown });
    const slices = Array.from({ length: count }, (_, slice) => answer({ slice }));
    expect(slices.map(({ nodes }) => JSON.stringify(nodes).length).reduce((a, b) => a + b)).toBeLessThan(3 * markdown.length);
    const links = slices.flatMap(({ nodes }) => linksIn(rebuildTree(nodes)));
    expect(links.length).toBeGreaterThan(10);
    expect(links[0].properties.href).toBe(`http://${markdown}`);
    for (const link of links.slice(1)) expect(link.properties.href).toBeUndefined();
    expect(links.map(textOf).join('')).toBe(markdown);
  });

  it('leaves a short body whole, in one slice', () => {
    const tree = htmlTreeOf('# title\n\nsome *text*\n\n- a\n- b');
    expect(slicesOf(tree)).toEqual([{ type: 'root', children: tree.children }]);
  });
});

describe('lists and quotes nested past the drawn depth', () => {
  // The most list items and quotes around any one node.
  function levelsOf(root) {
    let deepest = 0;
    const pending = [{ node: root, level: 0 }];
    while (pending.length > 0) {
      const { node, level } = pending.pop();
      const inside = level + (node.tagName === 'li' || node.tagName === 'blockquote' ? 1 : 0);
      deepest = Math.max(deepest, inside);
      if (node.children) for (const child of node.children) pending.push({ node: child, level: inside });
    }
    return deepest;
  }
  const emphasesIn = (root) => {
    const found = [];
    const pending = [root];
    while (pending.length > 0) {
      const node = pending.pop();
      if (node.tagName === 'em' || node.tagName === 'a') found.push(`${node.tagName}:${textOf(node)}`);
      if (node.children) for (let i = node.children.length - 1; i >= 0; i--) pending.push(node.children[i]);
    }
    return found;
  };
  // The text as it is drawn: runs of white space draw as one space.
  const wordsOf = (root) => textOf(root).replace(/\s+/g, ' ');
  const nestedItems = (depth) => lines(depth, (i) => `${'  '.repeat(i)}- item *${i}* [link](/l${i})`);

  it.each([
    ['a list deep on one line', `${'- '.repeat(200)}deepest *word*`],
    ['quotes deep on one line', `${'> '.repeat(200)}deepest *word*`],
    ['items nested one to a line', nestedItems(100)],
    ['quotes and lists in turn', `${'> - '.repeat(100)}deepest *word*`],
    ['a loose nested list', lines(80, (i) => `${'  '.repeat(i)}- para ${i}\n`)],
    ['a list within the bound', nestedItems(DRAWN_DEPTH)],
  ])('keeps every word of %s in order, its formatting, and no more than the bound of levels', (_name, markdown) => {
    const unbounded = htmlTreeOf(markdown);
    const bounded = flattenDeepContainers(htmlTreeOf(markdown));
    expect(wordsOf(bounded)).toBe(wordsOf(unbounded));
    expect(emphasesIn(bounded)).toEqual(emphasesIn(unbounded));
    expect(levelsOf(bounded)).toBe(Math.min(DRAWN_DEPTH, levelsOf(unbounded)));
  });

  it('draws each item flattened into the one at the bound on a line of its own', () => {
    const tree = flattenDeepContainers(htmlTreeOf(nestedItems(100)));
    const paragraphs = [];
    const pending = [tree];
    while (pending.length > 0) {
      const node = pending.pop();
      if (node.tagName === 'p') paragraphs.push(wordsOf(node).trim());
      if (node.children) for (let i = node.children.length - 1; i >= 0; i--) pending.push(node.children[i]);
    }
    expect(paragraphs).toEqual(Array.from({ length: 100 - DRAWN_DEPTH }, (_, i) => `item ${DRAWN_DEPTH + i} link`));
  });

  it.each([
    ['a list nested to the bound', nestedItems(DRAWN_DEPTH)],
    ['quotes nested to the bound', `${'> '.repeat(DRAWN_DEPTH)}x *y*`],
    ['the shapes of an ordinary post', '# t\n\n> q\n> - a\n>   1. b\n\n- [x] c\n  - d\n\ntext[^1]\n\n[^1]: note\n'],
  ])('draws %s exactly as before', (_name, markdown) => {
    expect(slicesOf(flattenDeepContainers(htmlTreeOf(markdown)))).toEqual(slicesOf(htmlTreeOf(markdown)));
  });

  it('flattens a tree far deeper than the stack reaches', () => {
    let node = { type: 'element', tagName: 'p', properties: {}, children: [{ type: 'text', value: 'deepest' }] };
    for (let level = 0; level < 100000; level++) {
      const tagName = ['li', 'ul', 'blockquote'][level % 3];
      node = { type: 'element', tagName, properties: {}, children: [{ type: 'text', value: `${level} ` }, node] };
    }
    const unbounded = wordsOf(node);
    const tree = flattenDeepContainers({ type: 'root', children: [node] });
    expect(levelsOf(tree)).toBe(DRAWN_DEPTH);
    expect(wordsOf(tree)).toBe(unbounded);
  });
});
