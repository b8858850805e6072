import { act, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { feedItem } from '../testing/stubClient.js';
import { PostList } from './PostList.jsx';

const feedOf = (count) =>
  Array.from({ length: count }, (_, i) => feedItem({ post_id: i.toString(16).padStart(32, '0'), title: `Post ${i}` }));

const cards = () => document.querySelectorAll('li:not([aria-hidden])');
const titles = () => [...cards()].map((card) => card.querySelector('button span').textContent);

// jsdom lays nothing out. This stands in for the browser's layout: the list starts
// LIST_TOP pixels down the page, rows are as tall as `rowHeight` says for their place in
// the whole list, and the page's scroll position moves the list up.
const LIST_TOP = 60;
let scrolled;
let rowHeight;

function layOut() {
  vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(function rect() {
    if (this.tagName === 'UL') return { top: LIST_TOP - scrolled, height: 0 };
    if (this.tagName === 'LI' && this.hasAttribute('aria-posinset')) {
      return { top: 0, height: rowHeight(Number(this.getAttribute('aria-posinset')) - 1) };
    }
    return { top: 0, height: 0 };
  });
  vi.spyOn(window, 'scrollBy').mockImplementation((_x, y) => {
    scrolled += y;
  });
}

function scrollTo(y) {
  scrolled = y;
  act(() => {
    window.dispatchEvent(new Event('scroll'));
  });
}

// Where the row at the top of the screen is, summed from what is in the document.
function rowAtScreenTop() {
  let top = LIST_TOP - scrolled;
  for (const child of document.querySelector('ul').children) {
    const height = child.hasAttribute('aria-posinset')
      ? rowHeight(Number(child.getAttribute('aria-posinset')) - 1)
      : parseFloat(child.style.height);
    if (top + height > 0 && child.hasAttribute('aria-posinset')) return { title: child.querySelector('button span').textContent, top };
    top += height;
  }
  return null;
}

function screenTopOf(title) {
  let top = LIST_TOP - scrolled;
  for (const child of document.querySelector('ul').children) {
    if (child.hasAttribute('aria-posinset') && child.querySelector('button span').textContent === title) return top;
    top += child.hasAttribute('aria-posinset')
      ? rowHeight(Number(child.getAttribute('aria-posinset')) - 1)
      : parseFloat(child.style.height);
  }
  return null;
}

const list = (items) => <PostList items={items} opening={null} onOpen={() => {}} onViewAuthor={() => {}} />;

describe('PostList', () => {
  beforeEach(() => {
    scrolled = 0;
    rowHeight = () => 100;
  });

  afterEach(() => {
    vi.restoreAllMocks();
  });

  it('keeps only the first screens of cards of a long feed in the document, as many as for a short one', () => {
    const { unmount } = render(list(feedOf(1000)));
    const short = cards().length;
    unmount();
    render(list(feedOf(20000)));
    expect(cards().length).toBe(short);
    expect(short).toBeLessThan(40);
    expect(titles()[0]).toBe('Post 0');
    expect(cards()[0]).toHaveAttribute('aria-setsize', '20000');
  });

  it('draws the cards around the screen wherever the page is scrolled, in feed order', () => {
    layOut();
    render(list(feedOf(20000)));
    scrollTo(LIST_TOP + 1000000);
    const shown = titles();
    expect(shown).toContain('Post 10000');
    expect(shown).not.toContain('Post 0');
    expect(shown.length).toBeLessThan(40);
    const numbers = shown.map((title) => Number(title.slice(5)));
    expect(numbers).toEqual(numbers.map((_, i) => numbers[0] + i));
    expect(rowAtScreenTop().title).toBe('Post 10000');
  });

  it('keeps the focused card in the document when the page scrolls far from it', () => {
    layOut();
    render(list(feedOf(20000)));
    const open = screen.getByText('Post 1').closest('button');
    open.focus();
    scrollTo(LIST_TOP + 1500000);
    expect(document.activeElement).toBe(open);
    expect(titles()).toContain('Post 1');
    expect(titles()).toContain('Post 15000');
  });

  it('moves the cards on screen by just the scrolled distance when cards drawn above them turn out taller than estimated', () => {
    layOut();
    // The first cards, from which the estimate is taken, are one line; every other card
    // further down wraps to four.
    rowHeight = (index) => (index >= 100 && index % 2 ? 400 : 100);
    render(list(feedOf(20000)));
    scrollTo(LIST_TOP + 1000000);
    const before = rowAtScreenTop();
    scrollTo(scrolled - 1000);
    expect(screenTopOf(before.title)).toBeCloseTo(before.top + 1000, 0);
  });
});
