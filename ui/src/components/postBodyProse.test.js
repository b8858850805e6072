// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { proseTreeOf } from './postBodyProse.js';
import { markdownTreeOf } from './postBodyTree.js';

describe('plain prose read without the Markdown parser', () => {
  it.each([
    ['one line', 'word'],
    ['lines of one paragraph', 'line one, with words\nline two; more (words) "quoted" and it\'s 50% done: yes?\nend'],
    ['paragraphs between empty lines', '\n\nfirst\nparagraph\n\n\n\nsecond one\n\nthird - with a dash\n'],
    ['letters of other scripts and marks', 'ünïcode line\nÄnother line\nдругая строка\n中文 line 三\nnaïve cafe\u0301\n\nΕλληνικά'],
    ['an empty body', ''],
  ])('reads %s as the parser does', (_name, markdown) => {
    expect(proseTreeOf(markdown)).toEqual(markdownTreeOf(markdown));
  });

  it.each([
    ['a line that starts with a digit', 'a\n1. item'],
    ['a line that starts with a space', 'a\n    b'],
    ['a line that ends in spaces', 'a  \nb'],
    ['a tab', 'a\tb'],
    ['an address', 'see www.example.org'],
    ['an address in capitals', 'see WWW.example.org'],
    ['an e-mail address', 'ada@example.org'],
    ['a link', 'a [b](c)'],
    ['emphasis', 'a *b* _c_'],
    ['a character reference', 'a &amp; b'],
    ['raw HTML', 'a <b> c'],
    ['a carriage return', 'a\r\nb'],
    ['a NUL', 'a\u0000b'],
    ['a heading underline', 'a\n==='],
  ])('leaves %s to the parser', (_name, markdown) => {
    expect(proseTreeOf(markdown)).toBeNull();
  });
});
