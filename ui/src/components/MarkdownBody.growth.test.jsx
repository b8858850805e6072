// @vitest-environment node
// A long post costs time in proportion to its length: doubling a body of the shapes below
// must cost well under 4 times as much, which is what a cost that grows with the square of
// the length would take. Each size is timed several times, interleaved, after the small one
// has warmed up, and the fastest kept; the time is the process's processor time.
import { renderToStaticMarkup } from 'react-dom/server';
import { describe, expect, it } from 'vitest';
import { RUN_CONTEXTS } from '../../bench/markdown_shapes_inputs.mjs';
import { MarkdownBody } from './PostBody.jsx';
import { textPieces } from './PostBodyBoundary.jsx';
import { slicesOf } from './postBodySlices.js';
import { processorGrowth } from '../testing/processorTime.js';

const render = (markdown) => renderToStaticMarkup(<MarkdownBody markdown={markdown} />);

const growthOn = (make, size, factor, runs = 3) => processorGrowth(render, make(size), make(factor * size), { runs });

const growthOnDoubling = (make, size) => growthOn(make, size, 2);

const lines = (count, separator = '\n') =>
  Array.from({ length: count }, (_, i) => `line ${i} of a long post, with a few words`).join(separator);

describe('rendering a long post body', () => {
  it.each([
    // Every word start could begin an address literal.
    ['short lines in one paragraph', (count) => lines(count), 8000],
    // Every `]` could close a footnote call that an image's `![` began.
    ['brackets that close nothing', (count) => 'a] '.repeat(count), 20000],
  ])('grows in proportion to its length: %s', { timeout: 120000 }, (_name, make, size) => {
    expect(growthOnDoubling(make, size)).toBeLessThan(3);
  });

  // Runs where the page's own address literal and footnote packages decide where a
  // construct ends: characters that may end an address, references and brackets after the
  // start of one, address characters in an e-mail address, and what may close or escape an
  // open footnote label. A run four times as long must cost well under 16 times as much: the
  // bound sits well above the 4 that a linear cost takes, since the fastest of five runs of a
  // short body still swings with what else the machine is doing.
  const ADDRESS_RUNS = ['.', '!', ')', '(', '_', '~', '*', ':', ']', '&', '&a;', '&amp;', '&a', '.&a;'];
  const ownShapes = [
    ...['after www.a', 'after http://a/'].flatMap((context) => ADDRESS_RUNS.map((unit) => [context, unit])),
    ...['.', '-', '.a'].map((unit) => ['after mailto:', unit]),
    ...[']', '\\', '^'].map((unit) => ['inside [^', unit]),
  ];
  it.each(ownShapes)('grows in proportion to its length: %s, a run of %s', { timeout: 120000 }, (context, unit) => {
    const make = (bytes) => RUN_CONTEXTS[context](unit, bytes);
    expect(growthOn(make, 20000, 4, 5)).toBeLessThan(10);
  });
});

// A text without line ends (or spaces) is cut into pieces of a few thousand characters: on
// the page thread when a body is shown as its text, on the parse thread for a long paragraph.
// Each is cut several times per timing, since one cut of a linear cost takes well under a
// millisecond.
describe('cutting one long line into pieces', () => {
  const CUTS = 16;
  const paragraph = (length) => ({ type: 'root', children: [{ type: 'element', tagName: 'p', properties: {}, children: [{ type: 'text', value: '%'.repeat(length) }] }] });
  it.each([
    ['the pieces of a body shown as its text', (length) => '%'.repeat(length), textPieces],
    ['the slices of one long paragraph', paragraph, slicesOf],
  ])('grows in proportion to its length: %s', (_name, make, cut) => {
    const step = (input) => {
      for (let time = 0; time < CUTS; time++) cut(input);
    };
    expect(processorGrowth(step, make(250000), make(1000000), { runs: 5 })).toBeLessThan(10);
  });
});
