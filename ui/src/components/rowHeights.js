// The heights of a windowed list's rows: measured where a row has been drawn, estimated
// everywhere else. Offsets from the list's top are sums over a binary indexed tree, so
// recording a row's height and finding the row at a given offset cost a logarithm of the
// list's length, never a walk over the whole list.
export class RowHeights {
  constructor(count, estimate) {
    this.count = count;
    this.heights = new Float64Array(count).fill(estimate);
    this.measured = new Uint8Array(count);
    this.build();
  }

  get total() {
    return this.offset(this.count);
  }

  // The tree: tree[i] (1-based) sums the heights of rows i - lowbit(i) to i - 1.
  build() {
    const size = this.count;
    this.tree = new Float64Array(size + 1);
    for (let i = 1; i <= size; i++) {
      this.tree[i] += this.heights[i - 1];
      const parent = i + (i & -i);
      if (parent <= size) this.tree[parent] += this.tree[i];
    }
    let top = 1;
    while (top * 2 <= size) top *= 2;
    this.topBit = top;
  }

  // The estimate for rows never drawn changes once, when the first rows have been measured:
  // from then on only drawing a row changes the offsets.
  settleEstimate(estimate) {
    for (let i = 0; i < this.count; i++) {
      if (!this.measured[i]) this.heights[i] = estimate;
    }
    this.build();
  }

  // Records the measured heights of drawn rows ([index, height] pairs); true when one changed.
  record(measurements) {
    let changed = false;
    for (const [index, height] of measurements) {
      if (this.measured[index] && this.heights[index] === height) continue;
      const delta = height - this.heights[index];
      this.measured[index] = 1;
      this.heights[index] = height;
      for (let i = index + 1; i <= this.count; i += i & -i) this.tree[i] += delta;
      changed = true;
    }
    return changed;
  }

  // The summed height of the rows before row `index`.
  offset(index) {
    let sum = 0;
    for (let i = index; i > 0; i -= i & -i) sum += this.tree[i];
    return sum;
  }

  // The row that covers `y` pixels below the list's top; the first or last row beyond the ends.
  indexAt(y) {
    if (this.count === 0) return 0;
    let index = 0; // rows before `index` end at or above y
    let remaining = y;
    for (let bit = this.topBit; bit > 0; bit >>= 1) {
      const next = index + bit;
      if (next <= this.count && this.tree[next] <= remaining) {
        index = next;
        remaining -= this.tree[next];
      }
    }
    return Math.min(index, this.count - 1);
  }
}
