// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { partsOf } from './postBodyParts.js';
import { htmlTreeOf } from './postBodyTree.js';

// A part length of one cuts a body at every place that the test of its text allows.
const EVERY_CUT = 1;

describe('a long post body read in parts', () => {
  it.each([
    [
      'blocks of every kind between blank lines',
      'a *b* [c](d) www.e.org `f` &amp; x@y.org\n\nsecond **p**\n\n# heading\n\n> quote\n> more\n\nafter the quote\n\n' +
        '- item\n- item 2\n\nafter the list\n\n1. one\n\n   in the item\n\n2. two\n\nafter\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n' +
        'after the table\n\n    code\n\n    more code\n\nSetext\n======\n\n---\n\n<div>\nraw\n</div>\n\n>quote\nlazy\n\nend',
    ],
    ['lists and quotes that a blank line ends', '- a\n- b\n\nc\n\n* d\n\n  e\n\nf\n\n> g\n\n> h\n\n+ i\n\n\n\nj'],
    ['one paragraph of plain lines', 'line one\nline two, with words\nline three; more (words)\n\nnext paragraph\nand its second line'],
    ['plain lines with references and addresses', 'a &amp; b\nc &copy; d &bogus; e & f\nwww.example.org/a and ada@example.org\nhttps://x.org end'],
    ['plain lines after code and with hard breaks', '    code\nline after the code\n\npara\n    indented line\nline  \nafter a hard break\nend'],
    ['lines of other scripts', 'ünïcode line\nÄnother line\nдругая строка\n中文 line\nend'],
  ])('reads %s as the whole body reads', (_name, markdown) => {
    expect(partsOf(markdown, EVERY_CUT).length).toBeGreaterThan(2);
    expect(htmlTreeOf(markdown, EVERY_CUT)).toEqual(htmlTreeOf(markdown, Infinity));
  });

  it.each([
    ['fenced code', 'a\n\n```\nb\n\nc\n```\n\nd'],
    ['fenced code with tildes', 'a\n\n~~~\nb\n\nc\n~~~\n\nd'],
    ['a reference definition', 'see [a]\n\nmore\n\n[a]: /there'],
    ['a footnote definition', 'see [^a]\n\nmore\n\n[^a]: the note'],
    ['an HTML comment', 'a\n\n<!-- b\n\nc -->\n\nd'],
    ['raw preformatted HTML', 'a\n\n<pre>\nb\n\nc\n</pre>\n\nd'],
  ])('reads a body with %s whole', (_name, markdown) => {
    expect(partsOf(markdown, EVERY_CUT)).toEqual([{ start: 0, end: markdown.length, continues: false }]);
  });

  it.each([
    ['a list item that goes on after a blank line', '- a\n\n  b\n\n- c\n\nd', 2],
    ['a paragraph with emphasis across its lines', 'a *b\nc* d\n\ne\nf', 2],
    ['a paragraph whose lines open blocks', 'a\n- b\n\nc\n# d', 2],
  ])('cuts %s only where nothing reaches across', (_name, markdown, parts) => {
    expect(partsOf(markdown, EVERY_CUT)).toHaveLength(parts);
    expect(htmlTreeOf(markdown, EVERY_CUT)).toEqual(htmlTreeOf(markdown, Infinity));
  });
});
