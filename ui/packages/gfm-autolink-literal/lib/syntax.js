// Address literals in text: `www.` addresses, `http://` and `https://` addresses and e-mail
// addresses become links without any markup.
//
// Every check is local. Whether a literal may begin is decided from the character before it,
// the label starts that are still open and the characters ahead, so a long paragraph costs
// time in proportion to its length:
// - the guards look ahead and pass only where a literal really begins, so the parser breaks
//   its runs of plain text only there (every break is one more piece of text that the
//   parser's final pass must join again);
// - whether a link label is open is read off the parser's own stack of label starts, with a
//   memo of the part of it already known to be closed;
// - an e-mail address begins only where a run of the characters of its first part begins.
import { asciiAlpha, markdownLineEndingOrSpace } from 'micromark-util-character';
import { addressCode, emailDomainLength, httpLength, localPartEnd, wwwLength } from './scan.js';

const SLASH = 47;
const WWW_BEFORE = new Set(['(', '*', '_', '[', ']', '~'].map((c) => c.charCodeAt(0)));

// The codes from the current position on, read from the parser's chunks: strings of text
// and single codes for tabs, line endings and replaced characters.
function codesAhead(context) {
  const point = context.now();
  let index = point._index;
  let chunk = chunkAt(context, index);
  let base = -Math.max(point._bufferIndex, 0);
  const passed = [];
  return function at(k) {
    for (;;) {
      const size = typeof chunk === 'string' ? chunk.length : 1;
      if (k - base < size) {
        if (k < base) return atPassed(passed, k);
        if (chunk === undefined) return null;
        return typeof chunk === 'string' ? chunk.charCodeAt(k - base) : chunk;
      }
      if (chunk === undefined) return null;
      passed.push([base, chunk]);
      base += size;
      chunk = chunkAt(context, ++index);
    }
  };
}

function atPassed(passed, k) {
  for (let i = passed.length - 1; i >= 0; i--) {
    const [base, chunk] = passed[i];
    if (k >= base) return typeof chunk === 'string' ? chunk.charCodeAt(k - base) : chunk;
  }
  return null;
}

function chunkAt(context, index) {
  return context.sliceStream({ start: { _index: index, _bufferIndex: -1 }, end: { _index: index + 1, _bufferIndex: -1 } })[0];
}

// Label starts (`[`, `![`) stay on the parser's stack until a later `]` closes them; a
// literal never begins while one is open. Entries are only ever pushed, marked balanced or
// popped, and a popped entry never comes back, so the bottom part once seen closed stays
// closed while its top entry is still in place.
const closedBottom = new WeakMap();

function labelOpen(context) {
  const starts = context._labelStarts;
  if (!starts || starts.length === 0) return false;
  let closed = closedBottom.get(starts);
  if (!closed) {
    closed = [];
    closedBottom.set(starts, closed);
  }
  let length = Math.min(closed.length, starts.length);
  while (length > 0 && starts[length - 1] !== closed[length - 1]) length--;
  closed.length = length;
  for (; length < starts.length; length++) {
    if (!starts[length]._balanced) return true;
    closed.push(starts[length]);
  }
  return false;
}

function emailLength(context) {
  const point = context.now();
  const chunk = chunkAt(context, point._index);
  if (typeof chunk !== 'string') return 0;
  const start = Math.max(point._bufferIndex, 0);
  const end = localPartEnd(chunk, start);
  const domain = end > start ? emailDomainLength(chunk, end) : 0;
  return domain && end - start + domain;
}

// An e-mail address starts only where a run of address characters starts, so each run is
// read once.
function emailBefore(code) {
  return !addressCode(code) && code !== SLASH;
}

function wwwBefore(code) {
  return code === null || markdownLineEndingOrSpace(code) || WWW_BEFORE.has(code);
}

function httpBefore(code) {
  return !asciiAlpha(code);
}

function literal(name, type, before, length) {
  return {
    name,
    previous(code) {
      return before(code) && !labelOpen(this) && length(this) > 0;
    },
    tokenize(effects, ok, nok) {
      const self = this;
      let remaining = 0;
      return function start(code) {
        if (!before(self.previous) || labelOpen(self)) return nok(code);
        remaining = length(self);
        if (remaining === 0) return nok(code);
        effects.enter('literalAutolink');
        effects.enter(type);
        return inside(code);
      };
      function inside(code) {
        if (remaining === 0) {
          effects.exit(type);
          effects.exit('literalAutolink');
          return ok(code);
        }
        remaining--;
        effects.consume(code);
        return inside;
      }
    },
  };
}

const email = literal('emailAutolink', 'literalAutolinkEmail', emailBefore, emailLength);
const www = literal('wwwAutolink', 'literalAutolinkWww', wwwBefore, (context) => wwwLength(codesAhead(context)));
const http = literal('protocolAutolink', 'literalAutolinkHttp', httpBefore, (context) => httpLength(codesAhead(context)));

const text = {};
for (let code = 48; code < 123; code++) {
  if (/[0-9A-Za-z]/.test(String.fromCharCode(code))) text[code] = email;
}
for (const c of '+-._') text[c.charCodeAt(0)] = email;
for (const c of 'Ww') text[c.charCodeAt(0)] = [email, www];
for (const c of 'Hh') text[c.charCodeAt(0)] = [email, http];

export function gfmAutolinkLiteral() {
  return { text };
}
