// @vitest-environment node
// The page's autolink literals must read exactly as the published extension's do: the same
// HTML and the same syntax tree for every input. The published package stays installed
// under another name for this comparison only.
import { createRequire } from 'node:module';
import path from 'node:path';
import { fromMarkdown } from 'mdast-util-from-markdown';
import { gfmFromMarkdown } from 'mdast-util-gfm';
import { micromark } from 'micromark';
import { gfmFootnote, gfmFootnoteHtml } from 'micromark-extension-gfm-footnote';
import { gfmStrikethrough, gfmStrikethroughHtml } from 'micromark-extension-gfm-strikethrough';
import { gfmTable, gfmTableHtml } from 'micromark-extension-gfm-table';
import { gfmTaskListItem, gfmTaskListItemHtml } from 'micromark-extension-gfm-task-list-item';
import * as published from 'published-gfm-autolink-literal';
import { describe, expect, it } from 'vitest';
import * as ours from './index.js';

// The address examples of the GitHub-flavoured Markdown specification.
const SPECIFICATION_EXAMPLES = [
  'www.commonmark.org',
  'Visit www.commonmark.org/help for more information.',
  'Visit www.commonmark.org.\n\nVisit www.commonmark.org/a.b.',
  'www.google.com/search?q=Markup+(business)\n\nwww.google.com/search?q=Markup+(business)))\n\n(www.google.com/search?q=Markup+(business))\n\n(www.google.com/search?q=Markup+(business)',
  'www.google.com/search?q=(business))+ok',
  'www.google.com/search?q=commonmark&hl=en\n\nwww.google.com/search?q=commonmark&hl;',
  'www.commonmark.org/he<lp',
  'http://commonmark.org\n\n(Visit https://encrypted.google.com/search?q=Markup+(business))',
  'foo@bar.baz',
  "hello@mail+xyz.example isn't valid, but hello+xyz@mail.example is.",
  'a.b-c_d@a.b\n\na.b-c_d@a.b.\n\na.b-c_d@a.b-\n\na.b-c_d@a.b_',
  'mailto:foo@bar.baz\n\nmailto:a.b-c_d@a.b\n\nmailto:a.b-c_d@a.b.\n\nmailto:a.b-c_d@a.b/\n\nmailto:a.b-c_d@a.b-\n\nmailto:a.b-c_d@a.b_',
  'xmpp:foo@bar.baz\n\nxmpp:foo@bar.baz.',
  'xmpp:foo@bar.baz/txt\n\nxmpp:foo@bar.baz/txt@bin\n\nxmpp:foo@bar.baz/txt@bin.com',
  'xmpp:foo@bar.baz/txt/bin',
];

// Pieces that decide where a literal starts and ends: prefixes, the characters allowed or
// refused before one, trailing punctuation, brackets and parentheses, character references,
// other inline constructs, line endings, tabs, non-ASCII letters and spaces.
const PIECES = [
  'www.', 'WWW.', 'ww', 'w', 'W', 'h', 'H', 'tt', 'p', 's', ':', '/', '//', 'http://', 'https://', 'HTTP://',
  'a', 'b', 'x', '1', '.', '@', '_', '-', '+', '(', ')', '[', ']', '![', '](u)', '][', '[^', ']:', '*', '**',
  '~', '~~', '&', '&amp;', '&a;', ';', ',', '!', '?', '"', "'", '<', '>', ' ', '  ', '\n', '\r\n', '\r',
  '\n\n', '\t', '\\', '`', 'é', '\u00a0', '\u3000', '👍', '%', '#', 'com', 'a@b.c', '\u0000', '}', '|', '> ',
  '- ', '1. ', '    ', '<a@b.c>', '<http://a>', 'mailto:', '_a@b.c_',
];

// Runs of one character or reference after the start of an address, with a letter after
// the run or none: where a run ends the address decides whether it belongs to it.
const RUNS = ['.', '!', ')', '_', '~', ']', '&a;', '&a', '&;', '&', '.&a;', ')&a;', '](', ']['];
const RUN_INPUTS = ['www.a', 'www.a.b/', 'http://a/', 'https://a.b', 'mailto:a@b.c', 'a@b.c'].flatMap((address) =>
  RUNS.flatMap((run) => ['', 'b', ' b', '(', ')'].map((after) => `${address}${run.repeat(5)}${after}`)),
);

// The same sequence of inputs on every run.
function generatedInputs(count, longest, seed) {
  let state = seed;
  const next = (n) => {
    state = (state * 1103515245 + 12345) % 2147483648;
    return state % n;
  };
  return Array.from({ length: count }, () => {
    let text = '';
    for (let length = 1 + next(longest); length > 0; length--) text += PIECES[next(PIECES.length)];
    return text;
  });
}

function gfmWith(literal) {
  return {
    extensions: [literal.gfmAutolinkLiteral(), gfmFootnote(), gfmStrikethrough(), gfmTable(), gfmTaskListItem()],
    htmlExtensions: [literal.gfmAutolinkLiteralHtml(), gfmFootnoteHtml(), gfmStrikethroughHtml(), gfmTableHtml(), gfmTaskListItemHtml()],
  };
}

function readings(literal, value) {
  const alone = { extensions: [literal.gfmAutolinkLiteral()], htmlExtensions: [literal.gfmAutolinkLiteralHtml()] };
  const withGfm = gfmWith(literal);
  return {
    alone: micromark(value, alone),
    withGfm: micromark(value, withGfm),
    tree: fromMarkdown(value, { extensions: withGfm.extensions, mdastExtensions: [gfmFromMarkdown()] }),
  };
}

function differences(values) {
  return values
    .map((value) => ({ value, ours: readings(ours, value), published: readings(published, value) }))
    .filter((reading) => JSON.stringify(reading.ours) !== JSON.stringify(reading.published))
    .slice(0, 5);
}

describe('the autolink literal extension', () => {
  it('is the one that the GitHub extensions of the page load', () => {
    const fromTest = createRequire(import.meta.url);
    const fromGfm = createRequire(fromTest.resolve('micromark-extension-gfm'));
    expect(path.dirname(fromGfm.resolve('micromark-extension-gfm-autolink-literal'))).toBe(import.meta.dirname);
  });

  it('reads the specification examples as the published extension does', () => {
    expect(differences(SPECIFICATION_EXAMPLES)).toEqual([]);
  });

  it('reads runs of trailing characters after an address as the published extension does', () => {
    expect(differences(RUN_INPUTS)).toEqual([]);
  });

  it.each([
    ['short inputs', 3000, 6, 1],
    ['longer inputs', 1500, 24, 2],
    ['long inputs', 150, 160, 3],
  ])('reads generated %s as the published extension does', (_name, count, longest, seed) => {
    expect(differences(generatedInputs(count, longest, seed))).toEqual([]);
  });
});
