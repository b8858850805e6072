// Footnotes in HTML: each call is a numbered link to its note, and after the document a
// section lists the notes that were called, in the order of their first call, each with
// links back to its calls. Definitions are drawn where they stand into a buffer of their
// own and kept; a definition that is never called is not shown.
import { encode } from 'micromark-util-encode';
import { normalizeIdentifier } from 'micromark-util-normalize-identifier';
import { sanitizeUri } from 'micromark-util-sanitize-uri';

export function defaultBackLabel(referenceIndex, rereferenceIndex) {
  return `Back to reference ${referenceIndex + 1}${rereferenceIndex > 1 ? `-${rereferenceIndex}` : ''}`;
}

const PARAGRAPH_END = '</p>';
const TRAILING_LINE_ENDINGS = /(?:\r\n|\r|\n)+$/;

// The identifier in the ids and addresses of notes and calls.
function noteId(context, token) {
  return normalizeIdentifier(context.sliceSerialize(token)).toLowerCase();
}

export function gfmFootnoteHtml(options) {
  const settings = options || {};
  const clobberPrefix = settings.clobberPrefix ?? 'user-content-';
  const label = settings.label || 'Footnotes';
  const labelTagName = settings.labelTagName || 'h2';
  const labelAttributes = settings.labelAttributes ?? 'class="sr-only"';
  const backLabel = settings.backLabel || defaultBackLabel;

  // What one document has seen so far, in the compiler's own data.
  function notes(context) {
    let state = context.getData('gfmFootnotes');
    if (!state) {
      state = { definitions: new Map(), open: [], numbers: new Map(), calls: new Map() };
      context.setData('gfmFootnotes', state);
    }
    return state;
  }

  function backReferences(id, referenceIndex, count) {
    const safe = sanitizeUri(id);
    const links = [];
    for (let call = 1; call <= count; call++) {
      const text = typeof backLabel === 'function' ? backLabel(referenceIndex, call) : backLabel;
      links.push(
        `<a href="#${clobberPrefix}fnref-${safe}${call > 1 ? `-${call}` : ''}" data-footnote-backref="" aria-label="${encode(text)}" class="data-footnote-backref">↩${call > 1 ? `<sup>${call}</sup>` : ''}</a>`,
      );
    }
    return links.join(' ');
  }

  // A note: its content, with the links back at the end of its last paragraph when it
  // ends in one, else after it.
  function writeNote(context, id, content, referenceIndex, count) {
    const back = backReferences(id, referenceIndex, count);
    const trimmed = content.replace(TRAILING_LINE_ENDINGS, '');
    context.lineEndingIfNeeded();
    context.tag(`<li id="${clobberPrefix}fn-${sanitizeUri(id)}">`);
    context.lineEndingIfNeeded();
    if (trimmed.endsWith(PARAGRAPH_END)) {
      context.raw(`${trimmed.slice(0, -PARAGRAPH_END.length)} ${back}${PARAGRAPH_END}`);
    } else {
      if (content) context.raw(content);
      context.lineEndingIfNeeded();
      context.tag(back);
    }
    context.lineEndingIfNeeded();
    context.tag('</li>');
  }

  return {
    enter: {
      gfmFootnoteDefinition() {
        this.getData('tightStack').push(false);
        this.buffer();
      },
      gfmFootnoteDefinitionLabelString() {
        this.buffer();
      },
      gfmFootnoteCallString() {
        this.buffer();
      },
    },
    exit: {
      gfmFootnoteDefinitionLabelString(token) {
        this.resume();
        notes(this).open.push(noteId(this, token));
      },
      gfmFootnoteDefinition() {
        const state = notes(this);
        const id = state.open.pop();
        const content = this.resume();
        if (!state.definitions.has(id)) state.definitions.set(id, content);
        this.getData('tightStack').pop();
        this.setData('slurpOneLineEnding', true);
        this.setData('lastWasTag');
      },
      gfmFootnoteCallString(token) {
        this.resume();
        const state = notes(this);
        const id = noteId(this, token);
        if (!state.numbers.has(id)) state.numbers.set(id, state.numbers.size + 1);
        const count = (state.calls.get(id) || 0) + 1;
        state.calls.set(id, count);
        const safe = sanitizeUri(id);
        this.tag(
          `<sup><a href="#${clobberPrefix}fn-${safe}" id="${clobberPrefix}fnref-${safe}${count > 1 ? `-${count}` : ''}" data-footnote-ref="" aria-describedby="footnote-label">${state.numbers.get(id)}</a></sup>`,
        );
      },
      null() {
        const state = notes(this);
        if (state.numbers.size === 0) return;
        this.lineEndingIfNeeded();
        this.tag(
          `<section data-footnotes="" class="footnotes"><${labelTagName} id="footnote-label"${labelAttributes ? ` ${labelAttributes}` : ''}>${encode(label)}</${labelTagName}>`,
        );
        this.lineEndingIfNeeded();
        this.tag('<ol>');
        [...state.numbers.keys()].forEach((id, index) => {
          writeNote(this, id, state.definitions.get(id) ?? '', index, state.calls.get(id));
        });
        this.lineEndingIfNeeded();
        this.tag('</ol>');
        this.lineEndingIfNeeded();
        this.tag('</section>');
      },
    },
  };
}
