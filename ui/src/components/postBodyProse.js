// The HTML tree of plain prose, made without the Markdown parser: a body (or a part of one)
// whose every line starts with a letter and holds only letters, digits, marks, spaces and
// punctuation that opens nothing in Markdown, and ends in no space, reads as its paragraphs
// (runs of lines between empty lines), each one text of its lines. Nothing in such text can
// open a block (a line that starts with a letter is no list, quote, heading, code, rule,
// table row or underline) or an inline construct (no emphasis, code, link, escape, character
// reference, raw HTML or hard break; no address, since there is neither `@` nor `/` nor
// `www.`). The parser spends about a microsecond per character on it; this, a few
// nanoseconds.

const LINE = /^\p{L}[\p{L}\p{M}\p{N} ,.;:'"?()%-]*$/u;
const ADDRESS = /www\./i;

// The lines of `markdown` that hold text, or null where one of them is not plain prose.
function proseLines(markdown) {
  const lines = [];
  for (let start = 0; start < markdown.length; ) {
    let end = markdown.indexOf('\n', start);
    if (end < 0) end = markdown.length;
    if (end > start) {
      const line = markdown.slice(start, end);
      if (line.endsWith(' ') || !LINE.test(line) || ADDRESS.test(line)) return null;
      lines.push({ line, start });
    }
    start = end + 1;
  }
  return lines;
}

// The tree that the Markdown path makes of `markdown` (without places in the text), or null
// where it is not plain prose.
export function proseTreeOf(markdown) {
  const lines = proseLines(markdown);
  if (lines === null) return null;
  const children = [];
  let paragraph = null;
  let end = -1;
  for (const { line, start } of lines) {
    if (paragraph && start === end + 1) paragraph.push(line);
    else {
      paragraph = [line];
      if (children.length > 0) children.push({ type: 'text', value: '\n' });
      children.push(paragraph);
    }
    end = start + line.length;
  }
  return {
    type: 'root',
    children: children.map((node) =>
      Array.isArray(node) ? { type: 'element', tagName: 'p', properties: {}, children: [{ type: 'text', value: node.join('\n') }] } : node,
    ),
  };
}
