// Time to render post bodies of about 1 MB, shape by shape, through the page's own Markdown
// module (src/components/PostBody.jsx, loaded by Vite as the page loads it), with remark-gfm
// and with remark-gfm replaced by a plug-in that does nothing, and their ratio. Each shape
// is timed at doubling sizes up to its full size; a shape whose render passes the time
// budget stops there, and the growth of its last doubling tells whether its cost is linear
// (about 2x) or worse (4x is quadratic). The shapes are the named ones and a generated sweep
// (every ASCII punctuation character as a run in a paragraph, after the start of an address,
// inside an open label; runs of references; distinct footnote calls; nesting on one line).
//
//   node bench/markdown_shapes.mjs [shape-filter] [full-size-bytes] [budget-ms]
import { fileURLToPath } from 'node:url';
import path from 'node:path';
import { createElement } from 'react';
import { renderToStaticMarkup } from 'react-dom/server';
import { createServer } from 'vite';
import { SHAPES, SWEEP } from './markdown_shapes_inputs.mjs';

const uiDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const [filter, fullArg, budgetArg] = process.argv.slice(2);
const fullSize = Number(fullArg ?? 1_000_000);
const budget = Number(budgetArg ?? 20_000);

async function loadBody(withGfm) {
  const server = await createServer({
    root: uiDir,
    configFile: false,
    logLevel: 'silent',
    appType: 'custom',
    server: { middlewareMode: true, hmr: false, ws: false },
    resolve: withGfm ? {} : { alias: { 'remark-gfm': path.join(uiDir, 'bench/no_plugin.mjs') } },
  });
  const { MarkdownBody } = await server.ssrLoadModule('/src/components/PostBody.jsx');
  return { server, render: (markdown) => renderToStaticMarkup(createElement(MarkdownBody, { markdown })) };
}

function timed(render, markdown) {
  const start = performance.now();
  try {
    render(markdown);
  } catch (error) {
    return { error: error.message };
  }
  return { ms: performance.now() - start };
}

// Sizes 1/8, 1/4, 1/2 and 1 of the full size, until a render passes the budget.
function measure(render, make) {
  const runs = [];
  for (const share of [8, 4, 2, 1]) {
    const markdown = make(Math.round(fullSize / share));
    const run = { bytes: markdown.length, ...timed(render, markdown) };
    runs.push(run);
    if (run.error || run.ms > budget) break;
  }
  return runs;
}

function describe(runs) {
  const last = runs.at(-1);
  if (last.error) return `fails at ${(last.bytes / 1e3).toFixed(0)} kB: ${last.error}`;
  const before = runs.at(-2);
  const growth = before && !before.error ? ` (x${(last.ms / before.ms).toFixed(1)} per doubling)` : '';
  return `${(last.ms / 1e3).toFixed(2)} s at ${(last.bytes / 1e3).toFixed(0)} kB${growth}`;
}

const withGfm = await loadBody(true);
const withoutGfm = await loadBody(false);
try {
  withGfm.render('warm *up* www.example.org [a] [^b]');
  withoutGfm.render('warm *up* www.example.org [a] [^b]');
  console.log(`shape | without remark-gfm | with remark-gfm | ratio (with / without, at the largest size both reached)`);
  for (const [name, make] of Object.entries({ ...SHAPES, ...SWEEP })) {
    if (filter && !name.includes(filter)) continue;
    const plain = measure(withoutGfm.render, make);
    const gfm = measure(withGfm.render, make);
    const both = Math.min(plain.length, gfm.length) - 1;
    const ratio = plain[both].ms && gfm[both].ms ? `x${(gfm[both].ms / plain[both].ms).toFixed(1)} at ${(gfm[both].bytes / 1e3).toFixed(0)} kB` : '-';
    console.log(`${name} | ${describe(plain)} | ${describe(gfm)} | ${ratio}`);
  }
} finally {
  await withGfm.server.close();
  await withoutGfm.server.close();
}
