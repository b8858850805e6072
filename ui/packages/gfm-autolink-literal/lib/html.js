import { sanitizeUri } from 'micromark-util-sanitize-uri';

// An address literal is drawn as a link to itself; www. addresses get http:// and e-mail
// addresses mailto: in front.
function anchor(prefix) {
  return function exitLiteral(token) {
    const value = this.sliceSerialize(token);
    this.tag(`<a href="${sanitizeUri(prefix + value)}">`);
    this.raw(this.encode(value));
    this.tag('</a>');
  };
}

export function gfmAutolinkLiteralHtml() {
  return {
    exit: {
      literalAutolinkEmail: anchor('mailto:'),
      literalAutolinkHttp: anchor(''),
      literalAutolinkWww: anchor('http://'),
    },
  };
}
