// @vitest-environment node
// The page's footnotes must read exactly as the published extension's do: the same HTML and
// the same syntax tree, positions included, for every input. The published package stays
// installed under another name for this comparison only.
import { createRequire } from 'node:module';
import path from 'node:path';
import { fromMarkdown } from 'mdast-util-from-markdown';
import { gfmFromMarkdown } from 'mdast-util-gfm';
import { micromark } from 'micromark';
import { gfmAutolinkLiteral, gfmAutolinkLiteralHtml } from 'micromark-extension-gfm-autolink-literal';
import { gfmStrikethrough, gfmStrikethroughHtml } from 'micromark-extension-gfm-strikethrough';
import { gfmTable, gfmTableHtml } from 'micromark-extension-gfm-table';
import { gfmTaskListItem, gfmTaskListItemHtml } from 'micromark-extension-gfm-task-list-item';
import * as published from 'published-gfm-footnote';
import { describe, expect, it } from 'vitest';
import * as ours from './index.js';

// Footnotes have no section in the GitHub-flavoured Markdown specification; these cases
// cover the rules that its footnotes follow.
const DEFINED = '\n\n[^a]: note a\n[^b]: note b';
const CASES = [
  // Calls and definitions, numbered in the order of first call, with links back.
  'One[^1], two[^two], one again[^1].\n\n[^1]: First.\n[^two]: Second,\n    still second.\n\n    A paragraph of it.\n\n    ```\n    code\n    ```',
  'Before[^later].\n\n[^later]: Defined after the call.',
  '[^missing] [^b] [^a] [^b]\n\n[^a]: first\n[^a]: second, ignored\n[^b]: b\n[^unused]: never called',
  '[^c]: calls [^a]\n[^a]: x\n\ntext [^a] [^c]',
  '[^a]: [^a]',
  // Labels: letter case, white space, escapes, references, length.
  '[^Ab] [^aB] [^SS] [^ß]\n\n[^ab]: x\n[^ss]: y',
  '[^a\\]b] [^a\\\\] [^&amp;] [^&] [^\\a]\n\n[^a\\]b]: x\n[^a\\\\]: y\n[^&amp;]: z\n[^\\a]: w',
  '[^a b] [^ a] [^a ] [^] [^a\nb]\n\n[^a b]: x\n[^]: y\n[^a\tb]: z',
  `[^${'x'.repeat(999)}] [^${'y'.repeat(1000)}] [^${'z'.repeat(997)}\\]]\n\n[^${'x'.repeat(999)}]: x\n[^${'y'.repeat(1000)}]: y\n[^${'z'.repeat(997)}\\]]: z`,
  '[^\u0000] x![^a\u0000]\n\n[^\u0000]: replaced\n[^a\u0000]: too',
  // Links, images and labels around calls.
  `[^a] ![^a] ![^A] ![^a ] ![^a\n] [x][^a] [^a][x] [^a](u) [^a][^b] [x [^a]](u) ![y [^a]](u) [![^a]](u) ![^a](u)${DEFINED}\n[x]: /u`,
  `![^a] ![^a]![^b] ![^a\\]] \\![^a] ![^\`a\`] ![^a]] ![[^a]] ![^a [b]]${DEFINED}\n[^a\\]]: escaped\n[^\`a\`]: code`,
  '[^a]: [b] and [^b]\n[^b]: [c](/d)\n\n[^a]\n\n[b]: /u',
  `> ![^a\n> ]\n\n![^a\\\n]${DEFINED}`,
  // Containers: quotes, lists, nesting, lazy lines, blank lines, tabs, indented code.
  '> [^a]: in a quote\n> lazy\n\n- [^b]: in a list\n- item [^a] [^b]\n\n1. x\n\n   [^c]: loose list\n\n[^c]',
  '[^c]: [^d]: # nested\n    both go on\n\n        deeper\n\n[^c] [^d]',
  'p\n[^a]: interrupts\n\n    [^b]: code, no definition\n\n[^c]:\n\n    after a blank line\n\n\tand a tab\nnot indented [^a] [^b] [^c]',
  '[^a]:\n\n[^b]:      wide\n[^c]: # heading\n[^d]: > quote\n[^e]: ```\n    open fence\n\n[^f]: x\n\n    [y]: /u\n\n[^a][^b][^c][^d][^e][^f]',
  '- [^a]: x\n- y\n\n> [^b]:\n>     ```\n    \n\n[^a] [^b]',
  // Line endings of the document carry over to the notes.
  'x [^a]\r\n\r\n[^a]: y\r\n    z',
  'x [^a]\r[^a]: y',
];

const OPTIONS = [
  { clobberPrefix: '', label: 'Notes', labelTagName: 'h3', labelAttributes: '', backLabel: 'Back' },
  { clobberPrefix: 'p-', labelAttributes: 'class="x"', backLabel: (reference, call) => `to ${reference} / ${call} <&>` },
  { clobberPrefix: null, label: '', labelTagName: '', labelAttributes: null, backLabel: '' },
];
const OPTIONS_CASE = 'x [^a] [^b] [^a] [^a]\n\n[^a]: x\n[^b]: y';

// Pieces that decide what is a call or a definition: brackets, carets, colons, escapes,
// labels that are defined and not, images, links, containers, indents and line endings.
const PIECES = [
  '[^', ']', ']:', ']: ', '![^', '[', '![', '^', 'a', 'b', 'A', 'x', '\\', '\\]', '\\[', '\\\\', ' ', '  ', '\n',
  '\n\n', '    ', '\t', '> ', '- ', '* ', '1. ', '(u)', '[x]', '[]', '*', '_', '`', '&amp;', '&', '<b>',
  'www.a.bc', 'ß', 'SS', '|', '~', '---', '```', '# ', '[^a]: ', '[^b]: ', '[^a]', '[^b]', '![^a]', '[^A]',
  '[x]: /u\n', ':', '!', '\r\n', '\r', '=', 'é', '[^a]:\n', '| - |\n', '- [ ] ',
];
const DEFINITIONS = ['', '\n\n[^a]: x\n[^b]: y', '\n[^ß]: s\n\n[^a\\]]: e\n', '\n\n[^x]: q [^a]\n\n    more\n[^a]: z', '\n\n> [^b]:\n>     ```\n'];

// Lines that start with containers, definitions and indents.
const LINE_STARTS = [
  '', '', '> ', '- ', '1. ', '    ', '  ', '\t', '> > ', '- > ', '[^a]: ', '[^b]: ', ' [^a]: ', '    [^a]: ',
  '- [^a]: ', '> [^b]: ', '[^a]: [^b]: ', '        ', '      - ', '1) ',
];
const LINES = [
  '', 'x', 'text [^a]', '[^b] and [^a]', '![^a]', '![^b ]', '![^a]![^b]', '```', '~~~', '---', '# h [^a]', '<div>',
  '| a | b |', '| - | - |', '[x]: /u', '[x] [^a][x]', '[^a](u)', '[![^a]](u)', '![x [^a]](u)', '*a [^a]*',
  '`[^a]`', '\\[^a]', '[^a\\]', '[^ß]', 'p  ', '![^a', ']', '^a]', '- [ ] [^a]', '===', '[^a]:', '[^c]: [^c]',
];

// The same sequence of numbers on every run.
function numbers(seed) {
  let state = seed;
  return (n) => {
    state = (state * 1103515245 + 12345) % 2147483648;
    return state % n;
  };
}

function generatedInputs(count, longest, seed) {
  const next = numbers(seed);
  return Array.from({ length: count }, () => {
    let text = '';
    for (let length = 1 + next(longest); length > 0; length--) text += PIECES[next(PIECES.length)];
    return next(2) ? text + DEFINITIONS[next(DEFINITIONS.length)] : text;
  });
}

function generatedDocuments(count, lines, seed) {
  const next = numbers(seed);
  return Array.from({ length: count }, () => {
    const all = Array.from({ length: 1 + next(lines) }, () => LINE_STARTS[next(LINE_STARTS.length)] + LINES[next(LINES.length)]);
    return all.join(next(4) ? '\n' : '\r\n');
  });
}

function readings(footnote, value, options) {
  const withGfm = {
    extensions: [footnote.gfmFootnote(), gfmAutolinkLiteral(), gfmStrikethrough(), gfmTable(), gfmTaskListItem()],
    htmlExtensions: [footnote.gfmFootnoteHtml(options), gfmAutolinkLiteralHtml(), gfmStrikethroughHtml(), gfmTableHtml(), gfmTaskListItemHtml()],
  };
  return {
    alone: micromark(value, { extensions: [footnote.gfmFootnote()], htmlExtensions: [footnote.gfmFootnoteHtml(options)] }),
    withGfm: micromark(value, withGfm),
    tree: fromMarkdown(value, { extensions: withGfm.extensions, mdastExtensions: [gfmFromMarkdown()] }),
  };
}

function differences(values, options) {
  return values
    .map((value) => ({ value, ours: readings(ours, value, options), published: readings(published, value, options) }))
    .filter((reading) => JSON.stringify(reading.ours) !== JSON.stringify(reading.published))
    .slice(0, 3);
}

describe('the footnote extension', () => {
  it('is the one that the GitHub extensions of the page load', () => {
    const fromTest = createRequire(import.meta.url);
    const fromGfm = createRequire(fromTest.resolve('micromark-extension-gfm'));
    expect(path.dirname(fromGfm.resolve('micromark-extension-gfm-footnote'))).toBe(import.meta.dirname);
  });

  it('reads footnotes as the published extension does', () => {
    expect(differences(CASES)).toEqual([]);
  });

  it.each(OPTIONS)('draws notes with the options %o as the published extension does', (options) => {
    expect(differences([OPTIONS_CASE], options)).toEqual([]);
    expect(ours.defaultBackLabel(2, 3)).toBe(published.defaultBackLabel(2, 3));
  });

  it.each([
    ['short inputs', 3000, 8, 1],
    ['longer inputs', 1500, 25, 2],
    ['long inputs', 150, 160, 3],
  ])('reads generated %s as the published extension does', (_name, count, longest, seed) => {
    expect(differences(generatedInputs(count, longest, seed))).toEqual([]);
  });

  it.each([
    ['short documents', 2000, 6, 4],
    ['long documents', 300, 40, 5],
  ])('reads generated %s of many lines as the published extension does', (_name, count, lines, seed) => {
    expect(differences(generatedDocuments(count, lines, seed))).toEqual([]);
  });

  // The published extension never finishes on this one: it hands the label's text to the
  // parser as an empty piece when a replaced character (a NUL in the source) follows `![^`.
  it('reads a call after an image start whose label begins with a replaced character', () => {
    const html = (value) => micromark(value, { extensions: [ours.gfmFootnote()], htmlExtensions: [ours.gfmFootnoteHtml()] });
    expect(html('![^\u0000b]\n\n[^\u0000b]: x')).toBe(html('\\![^\u0000b]\n\n[^\u0000b]: x'));
  });
});
