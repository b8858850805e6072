import { memo, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { flushSync } from 'react-dom';
import { RowHeights } from './rowHeights.js';

// A list that keeps in the document only the rows on screen and about one screen's height
// beyond each edge, however long it is, so a feed of any length costs the page the same
// to draw and to scroll. The page itself scrolls: empty spacers stand in for the rows not
// drawn, with their measured heights (or an estimate for rows never drawn), so the scroll
// bar spans the whole list. When rows above the screen turn out taller or shorter than
// estimated, the page is scrolled by the difference, so what is on screen does not move.
//
// Reaching rows: the row that holds the focus stays in the document wherever the page is
// scrolled, so scrolling never takes the focus away; Tab and Shift+Tab reach the next
// rows because the margin always holds rows past both edges of the screen, and the window
// follows the scrolling that brings a newly focused row into view. Each row tells
// assistive technology its place in the whole list (aria-posinset of aria-setsize).

// A runaway of measure-and-redraw passes stops here and resumes at the next scroll.
const MAX_PASSES = 8;

function screenHeight() {
  return window.innerHeight || document.documentElement.clientHeight;
}

// The rows to draw for a list whose top is `listTop` pixels below the top of the screen:
// a screen's height beyond each edge.
function rangeAround(heights, listTop) {
  if (heights.count === 0) return { first: 0, last: 0 };
  const screen = screenHeight();
  return {
    first: heights.indexAt(-listTop - screen),
    last: heights.indexAt(-listTop + 2 * screen) + 1,
  };
}

// A new range when the drawn one no longer reaches half a screen beyond each edge (or has
// grown past four screens); null while it does, so scrolling redraws once per half screen
// rather than at every row.
function rangeToDraw(heights, listTop, drawn) {
  const screen = screenHeight();
  const count = heights.count;
  if (drawn.last <= count) {
    const drawnTop = heights.offset(drawn.first);
    const drawnBottom = heights.offset(drawn.last);
    const reachesUp = drawnTop <= Math.max(0, -listTop - screen / 2);
    const reachesDown = drawnBottom >= Math.min(heights.total, -listTop + screen + screen / 2);
    if (reachesUp && reachesDown && drawnBottom - drawnTop <= 4 * screen) return null;
  }
  const next = rangeAround(heights, listTop);
  return next.first === drawn.first && next.last === drawn.last ? null : next;
}

function Spacer({ height }) {
  return <li aria-hidden="true" style={{ height }} />;
}

// A row is drawn again only when its own properties change, not at every move of the window.
const Row = memo(function Row({ item, index, count, className, renderRow, rowElements }) {
  const element = useRef(null);
  useLayoutEffect(() => {
    const own = element.current;
    rowElements.set(index, own);
    return () => {
      if (rowElements.get(index) === own) rowElements.delete(index);
    };
  }, [index, rowElements]);
  return (
    <li ref={element} aria-posinset={index + 1} aria-setsize={count} className={className}>
      {renderRow(item, index)}
    </li>
  );
});

export function WindowedList({ items, itemKey, renderRow, rowClassName, dividerClassName, estimatedHeight = 100 }) {
  const listRef = useRef(null);
  const rowElements = useRef(new Map()).current; // index -> element of each row in the document
  const estimate = useRef({ height: estimatedHeight, settled: false });
  // The row at the top of the screen, by index and key, and where its top was on screen.
  const anchor = useRef(null);
  const passes = useRef(0);

  // A reloaded list starts from the estimate again: the rows it draws are measured at once,
  // and the anchor keeps the screen where it was.
  const heights = useMemo(() => new RowHeights(items.length, estimate.current.height), [items]);
  const [range, setRange] = useState(() => rangeAround(heights, 0));
  const [focused, setFocused] = useState(null); // { items, index } of the row holding the focus
  const [, setVersion] = useState(0);

  // What the window's own listeners, set up once, read of the latest drawing.
  const latest = useRef(null);
  latest.current = { items, heights, range, itemKey };

  // Reads the heights of the rows in the document; true when that changed an offset.
  function measureRows(rowHeights) {
    const measured = [];
    for (const [index, element] of rowElements) {
      const height = element.getBoundingClientRect().height;
      if (height > 0 && index < rowHeights.count) measured.push([index, height]);
    }
    if (measured.length === 0) return false;
    let settled = false;
    if (!estimate.current.settled) {
      const mean = measured.reduce((sum, [, height]) => sum + height, 0) / measured.length;
      estimate.current = { height: mean, settled: true };
      rowHeights.settleEstimate(mean);
      settled = true;
    }
    return rowHeights.record(measured) || settled;
  }

  function recordAnchor(rows, rowHeights, listTop) {
    if (rowHeights.count === 0 || listTop >= 0) {
      anchor.current = null;
      return;
    }
    const index = rowHeights.indexAt(-listTop);
    anchor.current = { index, key: latest.current.itemKey(rows[index]), top: listTop + rowHeights.offset(index) };
  }

  // Where the anchored row is now, in this list of rows (which may have been reloaded).
  function anchorIndex() {
    const { index, key } = anchor.current;
    if (index < items.length && itemKey(items[index]) === key) return index;
    return items.findIndex((item) => itemKey(item) === key);
  }

  useLayoutEffect(() => {
    const list = listRef.current;
    if (passes.current >= MAX_PASSES) return;
    passes.current += 1;
    if (measureRows(heights)) {
      setVersion((version) => version + 1); // the spacers follow the new offsets first
      return;
    }
    let listTop = list.getBoundingClientRect().top;
    if (anchor.current) {
      const index = anchorIndex();
      const shift = index < 0 ? 0 : listTop + heights.offset(index) - anchor.current.top;
      if (Math.abs(shift) >= 1) {
        window.scrollBy(0, shift);
        listTop = list.getBoundingClientRect().top;
      }
    }
    const next = rangeToDraw(heights, listTop, range);
    if (next) {
      setRange(next);
      return;
    }
    recordAnchor(items, heights, listTop);
    passes.current = 0;
  });

  useLayoutEffect(() => {
    const list = listRef.current;
    // The user moved the page: the row now at the top becomes the one to hold still.
    const follow = () => {
      passes.current = 0;
      const { items: rows, heights: rowHeights, range: drawn } = latest.current;
      const listTop = list.getBoundingClientRect().top;
      recordAnchor(rows, rowHeights, listTop);
      const next = rangeToDraw(rowHeights, listTop, drawn);
      if (next) flushSync(() => setRange(next));
    };
    window.addEventListener('scroll', follow, { passive: true });
    window.addEventListener('resize', follow);
    // Rows change height without a scroll too: a narrower window wraps titles anew.
    const observer =
      typeof ResizeObserver === 'undefined'
        ? null
        : new ResizeObserver(() => {
            if (measureRows(latest.current.heights)) flushSync(() => setVersion((version) => version + 1));
          });
    observer?.observe(list);
    return () => {
      window.removeEventListener('scroll', follow);
      window.removeEventListener('resize', follow);
      observer?.disconnect();
    };
  }, []);

  function onFocus(event) {
    for (const [index, element] of rowElements) {
      if (element.contains(event.target)) {
        if (focused?.items !== items || focused.index !== index) setFocused({ items, index });
        return;
      }
    }
  }

  function onBlur(event) {
    if (!listRef.current.contains(event.relatedTarget)) setFocused(null);
  }

  const count = heights.count;
  const last = Math.min(range.last, count);
  const first = Math.min(range.first, last);
  const pinned = focused?.items === items ? focused.index : null;
  const drawn = [];
  if (pinned !== null && pinned < first) drawn.push(pinned);
  for (let index = first; index < last; index++) drawn.push(index);
  if (pinned !== null && pinned >= last && pinned < count) drawn.push(pinned);

  const children = [];
  let next = 0;
  for (const index of drawn) {
    if (index > next) {
      children.push(<Spacer key={`spacer-${children.length}`} height={heights.offset(index) - heights.offset(next)} />);
    }
    children.push(
      <Row
        key={itemKey(items[index])}
        item={items[index]}
        index={index}
        count={count}
        className={index > 0 && dividerClassName ? `${rowClassName} ${dividerClassName}` : rowClassName}
        renderRow={renderRow}
        rowElements={rowElements}
      />,
    );
    next = index + 1;
  }
  if (next < count) children.push(<Spacer key="spacer-end" height={heights.total - heights.offset(next)} />);

  return (
    <ul ref={listRef} onFocus={onFocus} onBlur={onBlur}>
      {children}
    </ul>
  );
}
