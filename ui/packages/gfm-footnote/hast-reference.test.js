// @vitest-environment node
// The footnote call handler must draw exactly what the default handler of the syntax-tree-to-
// HTML step draws: the same HTML tree (positions included) and the same page markup, for
// calls, repeated calls, calls of undefined notes, calls inside notes and every clobber prefix.
import { fromMarkdown } from 'mdast-util-from-markdown';
import { gfmFromMarkdown } from 'mdast-util-gfm';
import { toHast } from 'mdast-util-to-hast';
import { gfm } from 'micromark-extension-gfm';
import { createElement } from 'react';
import Markdown from 'react-markdown';
import { renderToStaticMarkup } from 'react-dom/server';
import remarkGfm from 'remark-gfm';
import { processorGrowth } from '../../src/testing/processorTime.js';
import { describe, expect, it } from 'vitest';
import { footnoteReference } from './index.js';

const CASES = [
  'One[^1], two[^two], one again[^1].\n\n[^1]: First.\n[^two]: Second [^1] [^three].\n[^three]: Third.',
  '[^missing] [^b] [^a] [^b] [^B] [^b ]\n\n[^a]: a\n[^b]: b',
  '[^c]: calls [^a] and [^c]\n[^a]: x\n\ntext [^a] [^c] [^a]',
  '[^Ab] [^aB] [^ß] [^SS] [^&amp;] [^a\\]b] [^é x]\n\n[^ab]: x\n[^ss]: y\n[^&amp;]: z\n[^a\\]b]: w\n[^é x]: v',
  `${Array.from({ length: 30 }, (_, i) => `[^n${i % 17}]`).join(' ')}\n\n${Array.from({ length: 17 }, (_, i) => `[^n${i}]: note ${i}`).join('\n')}`,
];

const tree = (markdown) => fromMarkdown(markdown, { extensions: [gfm()], mdastExtensions: [gfmFromMarkdown()] });

const markup = (markdown, remarkRehypeOptions) =>
  renderToStaticMarkup(createElement(Markdown, { remarkPlugins: [remarkGfm], remarkRehypeOptions }, markdown));

describe('the footnote call handler', () => {
  it.each([undefined, '', 'p-'])('draws the tree that the default handler draws, clobber prefix %o', (clobberPrefix) => {
    for (const markdown of CASES) {
      const options = clobberPrefix === undefined ? {} : { clobberPrefix };
      expect(toHast(tree(markdown), { ...options, handlers: { footnoteReference } })).toEqual(toHast(tree(markdown), options));
    }
  });

  it('gives the page the markup that the default handler gives it', () => {
    for (const markdown of CASES) {
      expect(markup(markdown, { handlers: { footnoteReference } })).toBe(markup(markdown));
    }
  });


  // Doubling the number of distinct calls must cost well under 4 times as much. The syntax
  // tree is built directly, as the parse would give it, so that only the step is timed;
  // each size is timed three times, interleaved, and the fastest kept.
  it('numbers distinct calls in time in proportion to their count', { timeout: 120000 }, () => {
    const notes = (count) => {
      const labels = Array.from({ length: count }, (_, i) => `n${i}`);
      const call = (label) => ({ type: 'footnoteReference', identifier: label, label });
      const note = (label) => ({ type: 'footnoteDefinition', identifier: label, label, children: [{ type: 'paragraph', children: [{ type: 'text', value: 'x' }] }] });
      return { type: 'root', children: [{ type: 'paragraph', children: labels.map(call) }, ...labels.map(note)] };
    };
    const step = (root) => toHast(root, { handlers: { footnoteReference } });
    expect(processorGrowth(step, notes(20000), notes(40000))).toBeLessThan(3);
  });
});
