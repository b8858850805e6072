// The identifiers of one document's footnote definitions. The document's blocks are all read
// before any of its text, so a call finds definitions that come after it too.
const byParser = new WeakMap();

export function definedFootnotes(parser) {
  let defined = byParser.get(parser);
  if (!defined) {
    defined = { identifiers: new Set(), longest: 0 };
    byParser.set(parser, defined);
  }
  return defined;
}

export function define(parser, identifier) {
  const defined = definedFootnotes(parser);
  defined.identifiers.add(identifier);
  defined.longest = Math.max(defined.longest, identifier.length);
}
