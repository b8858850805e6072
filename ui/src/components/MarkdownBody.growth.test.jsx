// @vitest-environment node
// A long post costs time in proportion to its length: doubling a body of the shapes below
// must cost well under 4 times as much, which is what a cost that grows with the square of
// the length would take. Each size is timed three times, interleaved, and the fastest kept.
import { renderToStaticMarkup } from 'react-dom/server';
import { describe, expect, it } from 'vitest';
import { MarkdownBody } from './PostBody.jsx';

const render = (markdown) => renderToStaticMarkup(<MarkdownBody markdown={markdown} />);

function fastest(runs, markdown) {
  const start = performance.now();
  render(markdown);
  runs.push(performance.now() - start);
  return Math.min(...runs);
}

function growthOnDoubling(make, size) {
  const small = make(size);
  const large = make(2 * size);
  render(make(size / 10));
  const smallRuns = [];
  const largeRuns = [];
  for (let run = 0; run < 3; run++) {
    fastest(smallRuns, small);
    fastest(largeRuns, large);
  }
  return Math.min(...largeRuns) / Math.min(...smallRuns);
}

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
});
