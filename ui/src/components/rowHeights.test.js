// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { RowHeights } from './rowHeights.js';

// Offsets summed the plain way, to hold the tree against.
function plainOffsets(heights) {
  const offsets = [0];
  for (const height of heights) offsets.push(offsets[offsets.length - 1] + height);
  return offsets;
}

describe('RowHeights', () => {
  it.each([1, 2, 7, 64, 1000])('keeps offsets and the row at an offset right for %i rows as heights are recorded', (count) => {
    const rows = new RowHeights(count, 100);
    const heights = Array(count).fill(100);
    rows.settleEstimate(90);
    heights.fill(90);
    // A few measured rows anywhere in the list, one of them measured twice.
    const measured = [[0, 40], [count - 1, 250], [Math.floor(count / 2), 13.5], [Math.floor(count / 3), 300], [0, 41]];
    for (const [index, height] of measured) {
      rows.record([[index, height]]);
      heights[index] = height;
    }
    const offsets = plainOffsets(heights);
    for (let i = 0; i <= count; i++) expect(rows.offset(i)).toBeCloseTo(offsets[i], 6);
    expect(rows.total).toBeCloseTo(offsets[count], 6);
    for (let i = 0; i < count; i++) {
      expect(rows.indexAt(offsets[i])).toBe(i);
      expect(rows.indexAt(offsets[i + 1] - 0.5)).toBe(i);
    }
    expect(rows.indexAt(-500)).toBe(0);
    expect(rows.indexAt(offsets[count] + 500)).toBe(count - 1);
  });
});
