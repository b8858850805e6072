// A footnote call that an image's start has taken: in `![^a]` the `![` is read as the start
// of an image before a call can begin at its `[`. At a `]` that closes no image, the text
// since the nearest such start is read as a call label, and when it names a definition the
// `!` stays text and the rest becomes the call.
//
// That start counts only when nothing link-like (another label start, a link, an image or a
// call) comes after it. Finding it must not mean walking back over the whole paragraph at
// every `]`: the walk is bounded by what a matching label can hold. Its text is `^`, then
// codes that are neither white space nor unescaped brackets, at most twice as many as the
// longest defined identifier has (normalising turns each character into one or more), then
// perhaps white space, which normalising trims. So the codes are read back only that far,
// and the events only back to where such a label could begin; each `]` costs the white
// space just before it plus a bounded stretch.
import { definedFootnotes } from './defined.js';
import { BACKSLASH, CARET, LEFT_BRACKET, RIGHT_BRACKET, identifierOf } from './label.js';

const LINK_LIKE = new Set(['labelImage', 'labelLink', 'label', 'image', 'link', 'gfmFootnoteCall']);
// labelImage, labelImageMarker, labelMarker: six events from the start's enter to its exit.
const IMAGE_START_EVENTS = 6;

// The image start and its events' index, by the closing marker of each call found here.
const found = new WeakMap();

function tokenizeImageCall(effects, ok, nok) {
  const self = this;
  return function start(code) {
    const defined = definedFootnotes(self.parser);
    if (defined.identifiers.size === 0) return nok(code);
    // The label's characters, its `^` and the `[` before it.
    const labelStart = labelStartBefore(self, 2 * defined.longest + 2);
    const exitIndex = labelStart ? imageStartEndingAt(self.events, labelStart) : -1;
    if (exitIndex < 0) return nok(code);
    const image = self.events[exitIndex][1];
    const identifier = identifierOf(self, { start: image.end, end: self.now() });
    if (identifier.charCodeAt(0) !== CARET || !defined.identifiers.has(identifier.slice(1))) return nok(code);
    const marker = effects.enter('gfmFootnoteCallLabelMarker');
    effects.consume(code);
    effects.exit('gfmFootnoteCallLabelMarker');
    found.set(marker, exitIndex - IMAGE_START_EVENTS + 1);
    return ok(code);
  };
}

function resolveToImageCall(events, context) {
  const closing = events[events.length - 1][1];
  const enterIndex = found.get(closing);
  const image = events[enterIndex][1];
  const exclamation = events[enterIndex + 1][1];
  const bracket = events[enterIndex + 3][1];
  const caretEnd = pointAfterCaret(context, image.end);
  const token = (type, start, end, fields) => ({ type, start: { ...start }, end: { ...end }, ...fields });
  const around = (item) => [['enter', item, context], ['exit', item, context]];
  const call = token('gfmFootnoteCall', bracket.start, closing.end);
  const string = token('gfmFootnoteCallString', caretEnd, closing.start);
  const chunk = token('chunkString', caretEnd, closing.start, { contentType: 'string' });
  events.splice(
    enterIndex,
    events.length - enterIndex,
    ...around(token('data', image.start, exclamation.end)),
    ['enter', call, context],
    ...around(token('gfmFootnoteCallLabelMarker', bracket.start, bracket.end)),
    ...around(token('gfmFootnoteCallMarker', image.end, caretEnd)),
    ['enter', string, context],
    ...around(chunk),
    ['exit', string, context],
    ...around(closing),
    ['exit', call, context],
  );
  return events;
}

// The point after the `^` at `point`. When the `^` ends its chunk (a replaced character
// follows), the point is at the start of the next chunk, as the parser puts it: a point at
// the very end of a chunk would hand the label's string content an empty chunk, which the
// parser never gets past.
function pointAfterCaret(context, point) {
  const after = { ...point, _bufferIndex: point._bufferIndex + 1, column: point.column + 1, offset: point.offset + 1 };
  if (after._bufferIndex === sizeOf(chunkAt(context, point._index))) {
    after._index++;
    after._bufferIndex = -1;
  }
  return after;
}

// The point after the `[` before which a label naming a definition would begin, reading
// back from the current position: past trailing white space, then codes that are neither
// white space nor unescaped brackets up to that `[`, at most `limit` codes with it.
// Undefined when there is none.
function labelStartBefore(context, limit) {
  const reader = readBack(context);
  let code = reader.previous();
  while (whiteSpace(code)) code = reader.previous();
  for (let size = 1; code !== undefined && !whiteSpace(code) && size <= limit; size++) {
    if (code !== LEFT_BRACKET && code !== RIGHT_BRACKET) {
      code = reader.previous();
      continue;
    }
    const bracket = code;
    const after = reader.afterLast();
    let backslashes = 0;
    while ((code = reader.previous()) === BACKSLASH) {
      if (size + ++backslashes > limit) return undefined;
    }
    if (backslashes % 2 === 0) return bracket === LEFT_BRACKET ? after : undefined;
    size += backslashes;
  }
  return undefined;
}

// The index of the exit of an image start that ends at `point`, when no other link-like
// event comes after it; -1 otherwise. Events are in source order, so the walk stops at the
// first one before `point`.
function imageStartEndingAt(events, point) {
  for (let index = events.length - 1; index >= 0; index--) {
    const [kind, token] = events[index];
    if (compare(kind === 'enter' ? token.start : token.end, point) < 0) return -1;
    if (LINK_LIKE.has(token.type)) {
      return kind === 'exit' && token.type === 'labelImage' && compare(token.end, point) === 0 ? index : -1;
    }
  }
  return -1;
}

function whiteSpace(code) {
  // Tabs, the virtual spaces after them and line endings are negative codes in the stream.
  return code !== undefined && (code < 0 || code === 9 || code === 10 || code === 13 || code === 32);
}

// Positions in the parser's chunks (strings of text, and single codes for tabs, line endings
// and replaced characters), ordered as the parser's own points are.
function compare(point, other) {
  return point._index - other._index || Math.max(point._bufferIndex, 0) - Math.max(other._bufferIndex, 0);
}

function chunkAt(context, index) {
  return context.sliceStream({ start: { _index: index, _bufferIndex: -1 }, end: { _index: index + 1, _bufferIndex: -1 } })[0];
}

const sizeOf = (chunk) => (typeof chunk === 'string' ? chunk.length : 1);

// Reads the codes before the current position one by one, backwards.
function readBack(context) {
  const now = context.now();
  let index = now._index;
  let offset = Math.max(now._bufferIndex, 0);
  let chunk = offset > 0 ? chunkAt(context, index) : undefined;
  return {
    previous() {
      while (offset === 0) {
        if (index === 0) return undefined;
        chunk = chunkAt(context, --index);
        offset = sizeOf(chunk);
      }
      offset--;
      return typeof chunk === 'string' ? chunk.charCodeAt(offset) : chunk;
    },
    // The position just after the code that `previous` returned last.
    afterLast() {
      return offset + 1 < sizeOf(chunk) ? { _index: index, _bufferIndex: offset + 1 } : { _index: index + 1, _bufferIndex: -1 };
    },
  };
}

// Tried at `]` after the parser's own label end has found no image there.
export const imageCall = { name: 'gfmPotentialFootnoteCall', add: 'after', tokenize: tokenizeImageCall, resolveTo: resolveToImageCall };
