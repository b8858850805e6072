// How far an address literal reaches from a position: plain functions over the codes ahead,
// so that the tokenizer knows before it starts whether a literal begins here and how long it
// is. Each returns the literal's length in codes, or 0 when none begins here.
import {
  asciiAlpha,
  asciiAlphanumeric,
  asciiControl,
  asciiDigit,
  markdownLineEndingOrSpace,
  unicodePunctuation,
  unicodeWhitespace,
} from 'micromark-util-character';

const AMPERSAND = 38;
const AT_SIGN = 64;
const COLON = 58;
const DASH = 45;
const DOT = 46;
const LEFT_PAREN = 40;
const RIGHT_PAREN = 41;
const PLUS = 43;
const SEMICOLON = 59;
const SLASH = 47;
const UNDERSCORE = 95;
const LESS_THAN = 60;
const LEFT_BRACKET = 91;
const RIGHT_BRACKET = 93;

// Characters that end an address when nothing but more of them follows before its end.
const TRAILING = new Set(['!', '"', "'", ')', '*', ',', '.', ':', ';', '?', '_', '~', ']'].map((c) => c.charCodeAt(0)));

function lower(code) {
  return code !== null && code >= 65 && code <= 90 ? code + 32 : code;
}

function isTerminator(code) {
  return code === null || markdownLineEndingOrSpace(code) || unicodeWhitespace(code) || code === LESS_THAN;
}

// Whether the address ends at `k`: what follows up to its end is only trailing punctuation
// and character references (`&name;`), or it reaches a `]` that a link's `(` or `[` follows.
// The answer is the same from every position that the walk from `k` passes (the `;` of a
// reference included), and the domain and path ask at each position of a trailing run, so
// the walk's reach and answer are kept and a run is walked once per literal.
function endsAt(at, k, memo) {
  if (k >= memo.from && k <= memo.to) return memo.ends;
  memo.from = k;
  for (let code = at(k); ; code = at(++k)) {
    if (code === RIGHT_BRACKET) {
      const next = at(k + 1);
      if (next === LEFT_PAREN || next === LEFT_BRACKET) return settle(memo, k, true);
    } else if (code === AMPERSAND) {
      const reference = k;
      while (asciiAlpha(at(k + 1))) k++;
      if (k === reference || at(k + 1) !== SEMICOLON) return settle(memo, reference, false);
      k++;
    } else if (!TRAILING.has(code)) {
      return settle(memo, k, isTerminator(code));
    }
  }
}

function settle(memo, to, ends) {
  memo.to = to;
  memo.ends = ends;
  return ends;
}

// The domain from `k`; sets `parts.underscore` when one of its last two parts has an
// underscore, which makes the whole literal invalid.
function domainEnd(at, k, parts, memo) {
  let inLast = false;
  let inPrevious = false;
  for (;;) {
    const code = at(k);
    if (code === DOT || code === UNDERSCORE) {
      if (endsAt(at, k, memo)) break;
      if (code === DOT) {
        inPrevious = inLast;
        inLast = false;
      } else {
        inLast = true;
      }
    } else if (code === AMPERSAND) {
      if (endsAt(at, k, memo)) break;
    } else if (code !== DASH && !domainCode(code)) {
      break;
    }
    k++;
  }
  parts.underscore = inLast || inPrevious;
  return k;
}

function domainCode(code) {
  return code !== null && !asciiControl(code) && !unicodeWhitespace(code) && !unicodePunctuation(code);
}

function pathEnd(at, k, memo) {
  let open = 0;
  for (;;) {
    const code = at(k);
    if (isTerminator(code)) break;
    if (code === AMPERSAND) {
      if (endsAt(at, k, memo)) break;
    } else if (code === LEFT_PAREN) {
      open++;
    } else if (code === RIGHT_PAREN) {
      open--;
      if (open < 0 && endsAt(at, k + 1, memo)) break;
    } else if (TRAILING.has(code) && endsAt(at, k, memo)) {
      break;
    }
    k++;
  }
  return k;
}

function domainAndPath(at, k) {
  const parts = {};
  const memo = { from: 0, to: -1, ends: false };
  const end = domainEnd(at, k, parts, memo);
  return parts.underscore ? 0 : pathEnd(at, end, memo);
}

// `www.` in any letter case; the domain starts at the dot, so `www.` before a space links `www`.
export function wwwLength(at) {
  for (let k = 0; k < 3; k++) if (lower(at(k)) !== 119) return 0;
  if (at(3) !== DOT || at(4) === null) return 0;
  return domainAndPath(at, 3);
}

// `http://` or `https://` in any letter case, then a domain that starts with neither
// punctuation nor white space.
export function httpLength(at) {
  let k = 0;
  for (const letter of [104, 116, 116, 112]) if (lower(at(k++)) !== letter) return 0;
  if (lower(at(k)) === 115) k++;
  if (at(k) !== COLON || at(k + 1) !== SLASH || at(k + 2) !== SLASH) return 0;
  k += 3;
  if (!domainCode(at(k))) return 0;
  return domainAndPath(at, k);
}

export function addressCode(code) {
  return asciiAlphanumeric(code) || code === PLUS || code === DASH || code === DOT || code === UNDERSCORE;
}

// The end of the run of address characters from `k` in `text`, and whether an `@` follows.
export function localPartEnd(text, k) {
  while (k < text.length && addressCode(text.charCodeAt(k))) k++;
  return k;
}

// The length of the domain after the `@` at `at` in `text`, the `@` included, or 0 when it
// is no valid e-mail domain: letters, digits, `-` and `_`, with at least one dot that a letter
// or digit follows, and not ending in a digit, `-` or `_`.
export function emailDomainLength(text, at) {
  if (text.charCodeAt(at) !== AT_SIGN) return 0;
  let k = at + 1;
  let dots = 0;
  for (;;) {
    const code = text.charCodeAt(k);
    if (code === DOT && asciiAlphanumeric(text.charCodeAt(k + 1))) dots++;
    else if (!asciiAlphanumeric(code) && code !== DASH && code !== UNDERSCORE) break;
    k++;
  }
  const last = text.charCodeAt(k - 1);
  if (dots === 0 || asciiDigit(last) || last === DASH || last === UNDERSCORE) return 0;
  return k - at;
}
