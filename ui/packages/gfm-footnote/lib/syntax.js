// Footnotes: definitions `[^label]: content`, a container like a list item whose further
// lines are indented by four columns, and calls `[^label]` to a label defined anywhere in
// the document. A call whose `[` an image's `![` has taken is found at its `]`
// (image-call.js).
import { blankLine } from 'micromark-core-commonmark';
import { factorySpace } from 'micromark-factory-space';
import { define, definedFootnotes } from './defined.js';
import { imageCall } from './image-call.js';
import { CARET, LEFT_BRACKET, RIGHT_BRACKET, labelString } from './label.js';

const COLON = 58;
const INDENT = 4;

function tokenizeDefinitionStart(effects, ok, nok) {
  const self = this;
  let identifier;
  return start;

  function start(code) {
    if (code !== LEFT_BRACKET) return nok(code);
    effects.enter('gfmFootnoteDefinition', { _container: true });
    effects.enter('gfmFootnoteDefinitionLabel');
    effects.enter('gfmFootnoteDefinitionLabelMarker');
    effects.consume(code);
    effects.exit('gfmFootnoteDefinitionLabelMarker');
    return caret;
  }

  function caret(code) {
    if (code !== CARET) return nok(code);
    effects.enter('gfmFootnoteDefinitionMarker');
    effects.consume(code);
    effects.exit('gfmFootnoteDefinitionMarker');
    return labelString(effects, self, 'gfmFootnoteDefinitionLabelString', labelEnd, nok);
  }

  function labelEnd(code, labelIdentifier) {
    identifier = labelIdentifier;
    effects.enter('gfmFootnoteDefinitionLabelMarker');
    effects.consume(code);
    effects.exit('gfmFootnoteDefinitionLabelMarker');
    effects.exit('gfmFootnoteDefinitionLabel');
    return colon;
  }

  function colon(code) {
    if (code !== COLON) return nok(code);
    effects.enter('definitionMarker');
    effects.consume(code);
    effects.exit('definitionMarker');
    define(self.parser, identifier);
    return factorySpace(effects, ok, 'gfmFootnoteDefinitionWhitespace');
  }
}

// Further lines belong to the definition when blank or indented by four columns. What is
// checked is the line's last indent so far: a definition that starts a line of another
// definition's content (`[^a]: [^b]: text`) takes that outer one's four columns as its own,
// and both go on.
function tokenizeDefinitionContinuation(effects, ok, nok) {
  return effects.check(blankLine, ok, effects.attempt(indent, ok, nok));
}

const indent = { tokenize: tokenizeIndent, partial: true };

function tokenizeIndent(effects, ok, nok) {
  const self = this;
  return factorySpace(effects, afterIndent, 'gfmFootnoteDefinitionIndent', INDENT + 1);

  function afterIndent(code) {
    const last = self.events[self.events.length - 1];
    const indented = last && last[1].type === 'gfmFootnoteDefinitionIndent' && self.sliceSerialize(last[1], true).length === INDENT;
    return indented ? ok(code) : nok(code);
  }
}

function exitDefinition(effects) {
  effects.exit('gfmFootnoteDefinition');
}

function tokenizeCall(effects, ok, nok) {
  const self = this;
  return start;

  function start(code) {
    if (code !== LEFT_BRACKET) return nok(code);
    effects.enter('gfmFootnoteCall');
    effects.enter('gfmFootnoteCallLabelMarker');
    effects.consume(code);
    effects.exit('gfmFootnoteCallLabelMarker');
    return caret;
  }

  function caret(code) {
    if (code !== CARET) return nok(code);
    effects.enter('gfmFootnoteCallMarker');
    effects.consume(code);
    effects.exit('gfmFootnoteCallMarker');
    return labelString(effects, self, 'gfmFootnoteCallString', labelEnd, nok);
  }

  function labelEnd(code, identifier) {
    if (!definedFootnotes(self.parser).identifiers.has(identifier)) return nok(code);
    effects.enter('gfmFootnoteCallLabelMarker');
    effects.consume(code);
    effects.exit('gfmFootnoteCallLabelMarker');
    effects.exit('gfmFootnoteCall');
    return ok;
  }
}

const definition = {
  name: 'gfmFootnoteDefinition',
  tokenize: tokenizeDefinitionStart,
  continuation: { tokenize: tokenizeDefinitionContinuation },
  exit: exitDefinition,
};

const call = { name: 'gfmFootnoteCall', tokenize: tokenizeCall };

export function gfmFootnote() {
  return {
    document: { [LEFT_BRACKET]: definition },
    text: { [LEFT_BRACKET]: call, [RIGHT_BRACKET]: imageCall },
  };
}
