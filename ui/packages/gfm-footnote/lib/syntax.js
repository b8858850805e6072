// Footnotes: definitions `[^label]: content`, a container like a list item whose further
// lines are indented by four columns, and calls `[^label]` to a label defined anywhere in
// the document. A call whose `[` an image's `![` has taken is found at its `]`
// (image-call.js).
import { blankLine } from 'micromark-core-commonmark';
import { factorySpace } from 'micromark-factory-space';
import { define, definedFootnotes } from './defined.js';
import { imageCall } from './image-call.js';
import { LEFT_BRACKET, RIGHT_BRACKET, footnoteLabel } from './label.js';

const COLON = 58;
const INDENT = 4;

const DEFINITION_LABEL = {
  bracket: 'gfmFootnoteDefinitionLabelMarker',
  caret: 'gfmFootnoteDefinitionMarker',
  string: 'gfmFootnoteDefinitionLabelString',
};
const CALL_LABEL = { bracket: 'gfmFootnoteCallLabelMarker', caret: 'gfmFootnoteCallMarker', string: 'gfmFootnoteCallString' };

function tokenizeDefinitionStart(effects, ok, nok) {
  const self = this;
  let identifier;
  return start;

  function start(code) {
    effects.enter('gfmFootnoteDefinition', { _container: true });
    effects.enter('gfmFootnoteDefinitionLabel');
    return footnoteLabel(effects, self, DEFINITION_LABEL, labelEnd, nok)(code);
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
    effects.enter('gfmFootnoteCall');
    return footnoteLabel(effects, self, CALL_LABEL, labelEnd, nok)(code);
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
