// The label of a footnote, after its `[^`: from 1 to 999 codes up to the closing `]`, no
// white space or line ending and no unescaped `[` or `]`. The text of the label is string
// content: character escapes and references are read as such, and the identifier that
// matches calls to definitions is the label's source, normalised.
import { markdownLineEndingOrSpace } from 'micromark-util-character';
import { normalizeIdentifier } from 'micromark-util-normalize-identifier';

export const LABEL_MAX = 999;

export const BACKSLASH = 92;
export const CARET = 94;
export const LEFT_BRACKET = 91;
export const RIGHT_BRACKET = 93;

export function identifierOf(context, token) {
  return normalizeIdentifier(context.sliceSerialize(token));
}

// Reads `[^` and the label after it, the two markers as the given types.
export function footnoteLabel(effects, context, types, done, nok) {
  return function bracket(code) {
    if (code !== LEFT_BRACKET) return nok(code);
    effects.enter(types.bracket);
    effects.consume(code);
    effects.exit(types.bracket);
    return caret;
  };

  function caret(code) {
    if (code !== CARET) return nok(code);
    effects.enter(types.caret);
    effects.consume(code);
    effects.exit(types.caret);
    return labelString(effects, context, types.string, done, nok);
  }
}

// Reads the label from its first code on; `done(code, identifier)` decides at the closing
// `]`, which is left for it to consume.
function labelString(effects, context, stringType, done, nok) {
  let size = 0;
  let string;
  return start;

  function start(code) {
    if (code === RIGHT_BRACKET || !labelCode(code)) return nok(code);
    string = effects.enter(stringType);
    effects.enter('chunkString', { contentType: 'string' });
    return inside(code);
  }

  function inside(code) {
    if (code === RIGHT_BRACKET) {
      effects.exit('chunkString');
      effects.exit(stringType);
      return done(code, identifierOf(context, string));
    }
    if (!labelCode(code) || size === LABEL_MAX) return nok(code);
    effects.consume(code);
    size++;
    return code === BACKSLASH ? escaped : inside;
  }

  function escaped(code) {
    if (code !== LEFT_BRACKET && code !== BACKSLASH && code !== RIGHT_BRACKET) return inside(code);
    if (size === LABEL_MAX) return nok(code);
    effects.consume(code);
    size++;
    return inside;
  }
}

function labelCode(code) {
  return code !== null && code !== LEFT_BRACKET && !markdownLineEndingOrSpace(code);
}
