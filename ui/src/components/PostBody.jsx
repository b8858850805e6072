import { memo, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import Markdown from 'react-markdown';
import remarkGfm from 'remark-gfm';
import { markdownComponents } from './markdownComponents.jsx';
import { CHARACTERS_PER_LINE, LINE_PX, PlainBody, PostBodyBoundary, TooComplexBody } from './PostBodyBoundary.jsx';
import { startPostBodyParse } from './postBodyParser.js';
import { SLICE_WEIGHT, weightOf } from './postBodySlices.js';
import { remarkRehypeOptions } from './postBodyTree.js';

const remarkPlugins = [remarkGfm];

// Raw HTML, the URL filter and the allowed elements stay at the renderer's defaults:
// HTML shows as text and addresses of unknown schemes are emptied.
export function MarkdownBody({ markdown }) {
  return (
    <Markdown remarkPlugins={remarkPlugins} remarkRehypeOptions={remarkRehypeOptions} components={markdownComponents}>
      {markdown}
    </Markdown>
  );
}

const emptyTree = () => ({ type: 'root', children: [] });
const nothingToParse = [
  function parsedElsewhere() {
    this.parser = emptyTree;
  },
];

// Each block of a slice adds about this much margin to the lines of its text.
const BLOCK_PX = 16;

// The height a slice is given until it has been laid out once: a guess from its text,
// block by block, so the scroll bar stands about right while the body is drawn. Kept, since
// a box of slices is drawn again with each slice added to it.
const guessedHeights = new WeakMap();
function guessedHeight(tree) {
  let height = guessedHeights.get(tree);
  if (height === undefined) {
    height = 0;
    for (const block of tree.children) {
      if (block.type === 'element') height += BLOCK_PX + LINE_PX * Math.ceil(weightOf(block) / CHARACTERS_PER_LINE);
    }
    guessedHeights.set(tree, height);
  }
  return height;
}

// One slice of a body whose HTML tree the parse thread made: the renderer's parse and
// syntax-tree steps are handed nothing, and its HTML tree is the slice's, so that what the
// renderer does to every body still runs here (raw HTML as text, the URL filter, the allowed
// elements, the page's element renderers).
const BodySlice = memo(function BodySlice({ tree }) {
  const rehypePlugins = useMemo(() => [() => () => tree], [tree]);
  return <Markdown remarkPlugins={nothingToParse} rehypePlugins={rehypePlugins} components={markdownComponents} />;
});

// Slices are drawn in boxes of this many (the first, small one in a box of its own), each of
// which the page lays out and paints only near the screen (and which keeps its size once laid
// out): the slices below the screen cost a frame nothing to draw, and a new slice leaves the
// boxes before it as they were. A box stands for several slices, since the page checks each
// such box against the screen in every frame.
const SLICES_PER_BOX = 8;

// A box holds its blocks' margins, so a heading or rule that opens a box after the first
// takes off the margin of the block before it, and the gap above it stays as it would be.
const LATER_BOX =
  '[&>h1:first-child]:mt-4 [&>h2:first-child]:mt-3 [&>h3:first-child]:mt-2 [&>hr:first-child]:mt-2 [&>blockquote:first-child]:mt-0';

function SliceBox({ trees, first }) {
  let height = 0;
  for (const tree of trees) height += guessedHeight(tree);
  return (
    <div
      className={first ? undefined : LATER_BOX}
      style={{ contentVisibility: 'auto', containIntrinsicSize: `auto ${Math.max(LINE_PX, height)}px` }}
    >
      {trees.map((tree, index) => (
        <BodySlice key={index} tree={tree} />
      ))}
    </div>
  );
}

function boxesOf(trees) {
  const boxes = trees.length > 0 ? [trees.slice(0, 1)] : [];
  for (let at = 1; at < trees.length; at += SLICES_PER_BOX) boxes.push(trees.slice(at, at + SLICES_PER_BOX));
  return boxes;
}

// What has come of the body so far, after one more answer of its parse threads. Slices
// may come out of their order (each thread answers for its share of the body); `received`
// counts those that have come in order from the first. `costs` holds each slice's cost to
// draw, `drawn` how many are drawn and `step` how many the last frame drew.
function withAnswer(body, key, answer) {
  const current =
    body?.key === key ? body : { key, text: () => key.markdown ?? '', count: undefined, slices: [], costs: [], received: 0, drawn: 0, step: 1 };
  if (answer.text !== undefined) return { ...current, text: answer.text };
  if (answer.count !== undefined) return { ...current, count: answer.count };
  if (answer.tree !== undefined) {
    if (answer.slice < current.received || current.slices[answer.slice] !== undefined) return current;
    const slices = [...current.slices];
    const costs = [...current.costs];
    slices[answer.slice] = answer.tree;
    costs[answer.slice] = answer.cost ?? 0;
    let { received } = current;
    while (slices[received] !== undefined) received += 1;
    return { ...current, slices, costs, received };
  }
  if (answer.failed !== undefined) return { ...current, failure: 'failed', reason: answer.failed };
  return { ...current, failure: answer.tooComplex ? 'tooComplex' : 'error' };
}

// How much each frame draws: the slices that fit in FRAME_BUDGET_MS of the page's thread, by
// what the slices drawn so far took to render and commit for their cost (measured, so a slow
// machine or a busy one draws less per frame); and no more than FRAME_MOST_COST, since the
// slices drawn near the screen are laid out in the frame after, which that measure does not
// see. The first frame draws one slice (a small one), which gives the first measure.
const FRAME_BUDGET_MS = 12;
const FRAME_MOST_COST = 4 * SLICE_WEIGHT;

// The slices drawn after one more frame, given the measured time per unit of cost.
function afterFrame(body, msPerCost) {
  let { drawn } = body;
  let cost = 0;
  while (drawn < body.received) {
    const next = cost + body.costs[drawn];
    const over = msPerCost === undefined || next > FRAME_MOST_COST || next * msPerCost > FRAME_BUDGET_MS;
    if (drawn > body.drawn && over) break;
    cost = next;
    drawn += 1;
  }
  return { ...body, drawn, step: drawn - body.drawn };
}

// The time that drawing the body took per unit of cost, kept as a running mean of the frames
// so far: `drawing(drawn)` is called as the page renders with `drawn` slices, `drawnNow()`
// once they are in the document.
function useDrawingPace(costs) {
  const pace = useRef({ msPerCost: undefined, drawn: 0, rendering: null });
  const drawing = (drawn) => {
    if (drawn !== pace.current.drawn && pace.current.rendering?.drawn !== drawn) pace.current.rendering = { drawn, at: performance.now() };
  };
  const drawnNow = () => {
    const { rendering } = pace.current;
    if (!rendering) return;
    let cost = 0;
    for (let index = pace.current.drawn; index < rendering.drawn; index++) cost += costs[index] ?? 0;
    if (cost > 0) {
      const measured = (performance.now() - rendering.at) / cost;
      pace.current.msPerCost = pace.current.msPerCost === undefined ? measured : (pace.current.msPerCost + measured) / 2;
    }
    pace.current.drawn = rendering.drawn;
    pace.current.rendering = null;
  };
  const reset = () => (pace.current = { msPerCost: undefined, drawn: 0, rendering: null });
  return { drawing, drawnNow, reset, msPerCost: () => pace.current.msPerCost };
}

// Which body a PostBody shows: its text, or the service's request for the post.
function useBodyKey(markdown, request) {
  const requestKey = request === undefined ? undefined : JSON.stringify(request);
  return useMemo(
    () => ({ markdown, request: requestKey === undefined ? undefined : JSON.parse(requestKey) }),
    [markdown, requestKey],
  );
}

// The body is fetched (given the service's `request` for the post) and read off the page's
// thread, its HTML tree made there too: the post's header and "opening…" stay on screen and
// the page answers input meanwhile. The body is then drawn a few slices per frame (one at
// first, then as many as fit in a frame's share of time), so that no body holds the page for
// long at a time: the slices of the next frames are asked for ahead, and drawn once they and
// those before them have come. Leaving the post ends the job.
export function PostBody({ markdown, request }) {
  const key = useBodyKey(markdown, request);
  const [body, setBody] = useState(null);
  const job = useRef(null);
  const asked = useRef(-1);
  const shown = body?.key === key ? body : null;
  const pace = useDrawingPace(shown?.costs ?? []);
  useEffect(() => {
    const source = key.request === undefined ? { markdown: key.markdown ?? '' } : { fetch: key.request };
    const started = startPostBodyParse(source, (answer) => setBody((current) => withAnswer(current, key, answer)));
    job.current = started;
    asked.current = -1;
    pace.reset();
    return started.stop;
  }, [key]);

  const received = shown?.received ?? 0;
  const drawn = Math.min(shown?.drawn ?? 0, received);
  const step = shown?.step ?? 1;
  const ready = shown && shown.count !== undefined && !shown.failure;
  pace.drawing(drawn);
  useLayoutEffect(() => pace.drawnNow());
  // The slices of the next two frames are asked for ahead, each once.
  useEffect(() => {
    if (!ready) return;
    if (drawn >= shown.count) job.current.stop();
    else {
      const wanted = Math.min(shown.count, drawn + 2 * Math.max(2, step));
      while (asked.current < wanted - 1) job.current.askSlice(++asked.current);
    }
  }, [ready, shown, drawn, step]);
  useEffect(() => {
    if (!ready || drawn >= received) return undefined;
    const frame = requestAnimationFrame(() =>
      setBody((current) => (current?.key === key ? afterFrame(current, pace.msPerCost()) : current)),
    );
    return () => cancelAnimationFrame(frame);
  }, [ready, key, received, drawn]);

  if (shown?.failure === 'failed') return <p className="text-sm text-red-400">{shown.reason}</p>;
  if (shown?.failure === 'tooComplex') return <TooComplexBody markdown={shown.text()} />;
  if (shown?.failure === 'error') return <PlainBody markdown={shown.text()} />;
  if (!shown || drawn === 0) return <p className="text-xs text-neutral-500">opening…</p>;
  return (
    <PostBodyBoundary text={shown.text}>
      {boxesOf(shown.slices.slice(0, drawn)).map((trees, index) => (
        <SliceBox key={index} trees={trees} first={index === 0} />
      ))}
    </PostBodyBoundary>
  );
}
