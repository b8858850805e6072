// A long post body cut into parts that read, one by one, as the whole body reads: the parse
// of Markdown keeps the whole body's events and positions alive at once, and one part of a
// shape that costs more than linear time in the parser's core costs that only in the square
// of the part. A cut is made only where a test of the text proves that nothing reaches
// across it:
// - Between blocks, at a blank line followed by a line that starts at its margin with a
//   character that cannot go on with a list (no space, tab, digit or `-`, `+`, `*`), in a
//   body with nothing that spans blank lines or reaches across the body: no fenced code
//   (three backticks or tildes), no raw HTML of the kinds that run past blank lines
//   (comments, declarations, processing instructions, `pre`, `script`, `style`,
//   `textarea`), no definitions of references or footnotes (no `]:` anywhere).
// - Inside a paragraph, at a line end, in a body of plain running text: no character that
//   opens something able to span a line (emphasis, code, links, raw HTML, tables, escapes),
//   no line that opens a block or a container (a heading, quote, list, rule or underline), no
//   carriage returns. The line before the cut ends in neither a space nor a tab (which would
//   make a hard break), and the line after it starts with a letter; the two paragraphs that
//   the cut leaves are joined again after the parse (`continues`).

// Bodies no longer than a part are read whole.
export const PART_LENGTH = 16 * 1024;

const SPANS_BLANK_LINES = /```|~~~|\]:|<[!?]|<(?:pre|script|style|textarea)/i;
// Outside plain running text: a character that opens an inline construct that can span a
// line end (or a table row), or a line that opens a block (a line may start after spaces).
const NOT_PLAIN = /[!*<[\\\]_`|~\r]|(?:^|\n)[ \t]*(?:[-+=#>]|\d)/;
const LETTER = /\p{L}/u;
const NOT_AFTER_BLANK_LINE = /[\s\d*+-]/;

// The parts of `markdown`: `{ start, end, continues }` with `continues` true where the part
// goes on with the paragraph that the part before it ends in. One part, the whole body,
// where no cut is proven sound.
export function partsOf(markdown, length = PART_LENGTH) {
  const whole = [{ start: 0, end: markdown.length, continues: false }];
  if (markdown.length <= length || SPANS_BLANK_LINES.test(markdown)) return whole;
  const plain = !NOT_PLAIN.test(markdown);
  const parts = [];
  let start = 0;
  let continues = false;
  for (let from = start + length; from < markdown.length; ) {
    const cut = nextCut(markdown, from, plain);
    if (cut === null) break;
    parts.push({ start, end: cut.at, continues });
    start = cut.at;
    continues = cut.continues;
    from = start + length;
  }
  parts.push({ start, end: markdown.length, continues });
  return parts;
}

// The first sound cut at or after `from`: a blank line, or in plain running text a line end.
function nextCut(markdown, from, plain) {
  for (let at = markdown.indexOf('\n', from); at >= 0 && at + 1 < markdown.length; at = markdown.indexOf('\n', at + 1)) {
    const next = markdown[at + 1];
    if (markdown[at - 1] === '\n') {
      if (!NOT_AFTER_BLANK_LINE.test(next)) return { at: at + 1, continues: false };
    } else if (plain && next !== '\n' && LETTER.test(next) && !/[ \t]/.test(markdown[at - 1])) {
      return { at: at + 1, continues: true };
    }
  }
  return null;
}

// A body shorter than this is read on one thread: a thread's start costs more than it saves.
export const SHARED_LENGTH = 256 * 1024;

// The shares of `markdown` for up to `threads` threads reading it at once: runs of its parts
// of about equal length, as `{ start, end, continues }` (whether the share goes on with the
// paragraph that the share before it ends in). One share where the body is short or cannot
// be cut.
export function groupsOf(markdown, threads) {
  const parts = threads > 1 && markdown.length >= SHARED_LENGTH ? partsOf(markdown) : [];
  if (parts.length < 2) return [{ start: 0, end: markdown.length, continues: false }];
  const count = Math.min(threads, parts.length);
  const groups = [];
  for (const part of parts) {
    const share = groups.at(-1);
    if (share && (groups.length === count || part.start < (markdown.length * groups.length) / count)) share.end = part.end;
    else groups.push({ ...part });
  }
  return groups;
}
