export { gfmFootnote } from './lib/syntax.js';
export { defaultBackLabel, gfmFootnoteHtml } from './lib/html.js';
export { footnoteReference } from './lib/hast-reference.js';
