// Post bodies of a given size in bytes, one shape each, for the Markdown benchmarks: the
// shapes a long post may take, each repeated until the body reaches the size.
function repeated(unit, bytes) {
  return unit.repeat(Math.max(1, Math.ceil(bytes / unit.length)));
}

// Numbered lines joined by `separator` until the body reaches the size.
function lines(line, bytes, separator = '\n') {
  const all = [];
  for (let i = 0, size = 0; size < bytes; i++) {
    const text = line(i);
    all.push(text);
    size += text.length + separator.length;
  }
  return all.join(separator);
}

export const SHORT_LINE = (i) => `line ${i} of a long post, with a few words`;

export const SHAPES = {
  'short lines, one paragraph': (bytes) => lines(SHORT_LINE, bytes),
  'short lines, paragraphs': (bytes) => lines(SHORT_LINE, bytes, '\n\n'),
  'one long line': (bytes) => lines((i) => `word${i}`, bytes, ' '),
  'brackets [a': (bytes) => repeated('[a ', bytes),
  'brackets a]': (bytes) => repeated('a] ', bytes),
  'brackets [a]': (bytes) => repeated('[a] ', bytes),
  'links [a](b)': (bytes) => repeated('[a](b) ', bytes),
  'stars and underscores': (bytes) => repeated('*a _b ', bytes),
  'stars and underscores, lines': (bytes) => lines((i) => `*a _b ${i}`, bytes),
  'tildes': (bytes) => repeated('~a ~~b ', bytes),
  'pipes': (bytes) => repeated('a | ', bytes),
  'table rows': (bytes) => `| a | b |\n| - | - |\n${lines((i) => `| ${i} | x |`, bytes)}`,
  'backticks': (bytes) => repeated('`a ', bytes),
  'footnote calls [^a]': (bytes) => `${repeated('[^a] ', bytes)}\n\n[^a]: the note`,
  'footnote calls ![^a]': (bytes) => `${repeated('![^a] ', bytes)}\n\n[^a]: the note`,
  'footnote definitions': (bytes) => {
    const labels = Array.from({ length: Math.floor(bytes / 28) }, (_, i) => `n${i}`);
    return `${labels.map((label) => `[^${label}]`).join(' ')}\n\n${labels.map((label) => `[^${label}]: note`).join('\n')}`;
  },
  'bare addresses': (bytes) => repeated('www.example.org https://example.org/a ada@example.org ', bytes),
  'link reference definitions': (bytes) => {
    const count = Math.floor(bytes / 24);
    const definitions = lines((i) => `[d${i}]: /u${i}`, bytes / 2);
    return `${definitions}\n\n${Array.from({ length: count }, (_, i) => `[d${i}]`).join(' ')}`;
  },
  'nested quotes, 100 deep': (bytes) => lines((i) => `${'>'.repeat(100)} a ${i}`, bytes),
  'nested lists, 100 deep': (bytes) => {
    const depth = (i) => i % 100;
    return lines((i) => `${'  '.repeat(depth(i))}- a ${i}`, bytes);
  },
  'nested quotes, one line': (bytes) => `${repeated('>', bytes)} a`,
};

// The generated sweep: every ASCII punctuation character as a run in a paragraph, after the
// start of an address, and inside an open link, image or footnote label; runs of character
// references and reference-like text; many distinct footnote calls; deep nesting on one
// line; and two shapes whose cost lies in the Markdown parser's core.
export const PUNCTUATION = Array.from({ length: 128 }, (_, code) => String.fromCharCode(code)).filter((c) =>
  /[!-/:-@[-`{-~]/.test(c),
);

// A run of `unit` between `before` and `after`, the whole body about `bytes` long.
function run(before, unit, after, bytes) {
  return `${before}${repeated(unit, bytes - before.length - after.length)}${after}`;
}

export const RUN_CONTEXTS = {
  'in a paragraph': (unit, bytes) => run('a ', unit, ' b', bytes),
  'after www.a': (unit, bytes) => run('www.a', unit, 'b', bytes),
  'after http://a/': (unit, bytes) => run('http://a/', unit, 'b', bytes),
  'after mailto:': (unit, bytes) => run('mailto:a', unit, '@b.c', bytes),
  'inside [': (unit, bytes) => run('[', unit, 'b', bytes),
  'inside ![': (unit, bytes) => run('![', unit, 'b', bytes),
  'inside [^': (unit, bytes) => run('[^', unit, 'b', bytes),
};

export const REFERENCE_RUNS = ['&a;', '&amp;', '&#1;', '&#x1;', '&a', '&'];

export function distinctFootnotes(bytes) {
  const labels = Array.from({ length: Math.max(1, Math.floor(bytes / 24)) }, (_, i) => `n${i}`);
  return `${labels.map((label) => `[^${label}]`).join(' ')}\n\n${labels.map((label) => `[^${label}]: x`).join('\n')}`;
}

export const SWEEP = {
  ...Object.fromEntries(
    Object.entries(RUN_CONTEXTS).flatMap(([context, make]) =>
      [...PUNCTUATION, ...REFERENCE_RUNS].map((unit) => [`run of ${unit} ${context}`, (bytes) => make(unit, bytes)]),
    ),
  ),
  'distinct footnote calls': distinctFootnotes,
  'quotes nested on one line': (bytes) => `${repeated('> ', bytes)}a`,
  'lists nested on one line': (bytes) => `${repeated('- ', bytes)}a`,
  'ordered lists nested on one line': (bytes) => `${repeated('1. ', bytes)}a`,
  'a & b lines, one paragraph': (bytes) => lines((i) => `a & b ${i}`, bytes),
  'labels [a] ': (bytes) => repeated('[a] ', bytes),
};
