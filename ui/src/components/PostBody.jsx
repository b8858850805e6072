import { useEffect, useState } from 'react';
import Markdown from 'react-markdown';
import remarkGfm from 'remark-gfm';
import { markdownComponents } from './markdownComponents.jsx';

const remarkPlugins = [remarkGfm];

// Runs `release` once the browser has painted what is on screen now: a frame callback runs
// just before the next paint, and a task queued from it runs after that paint.
function afterNextPaint(release) {
  let timer;
  const frame = requestAnimationFrame(() => {
    timer = setTimeout(release, 0);
  });
  return () => {
    cancelAnimationFrame(frame);
    clearTimeout(timer);
  };
}

// Raw HTML, the URL filter and the allowed elements stay at the renderer's defaults:
// HTML shows as text and addresses of unknown schemes are emptied.
export function MarkdownBody({ markdown }) {
  return (
    <Markdown remarkPlugins={remarkPlugins} components={markdownComponents}>
      {markdown}
    </Markdown>
  );
}

// Rendering a long body holds the page for as long as it takes, so the body waits for one
// paint: what surrounds it (the post's header) and "opening…" are on screen first.
export function PostBody({ markdown }) {
  const [released, setReleased] = useState(null);
  useEffect(() => afterNextPaint(() => setReleased(markdown)), [markdown]);

  if (released !== markdown) return <p className="text-xs text-neutral-500">opening…</p>;
  return <MarkdownBody markdown={markdown} />;
}
