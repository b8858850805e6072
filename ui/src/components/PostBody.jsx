import { memo, useEffect, useMemo, useState } from 'react';
import Markdown from 'react-markdown';
import { footnoteReference } from 'micromark-extension-gfm-footnote';
import remarkGfm from 'remark-gfm';
import { markdownComponents } from './markdownComponents.jsx';
import { PlainBody, PostBodyBoundary, TooComplexBody } from './PostBodyBoundary.jsx';
import { startPostBodyParse } from './postBodyParser.js';

const remarkPlugins = [remarkGfm];
// Footnote calls numbered through a map: the default handler searches the list of notes
// once per call.
const remarkRehypeOptions = { handlers: { footnoteReference } };

// Raw HTML, the URL filter and the allowed elements stay at the renderer's defaults:
// HTML shows as text and addresses of unknown schemes are emptied.
export function MarkdownBody({ markdown }) {
  return (
    <Markdown remarkPlugins={remarkPlugins} remarkRehypeOptions={remarkRehypeOptions} components={markdownComponents}>
      {markdown}
    </Markdown>
  );
}

// The same renderer and settings as MarkdownBody, but its parse step yields `tree`, which
// the parse thread read from `markdown` in the same way; the rest of the pipeline (syntax
// tree to elements, URL filter, element renderers) runs here as usual.
export const ParsedMarkdownBody = memo(function ParsedMarkdownBody({ markdown, tree }) {
  const plugins = useMemo(
    () => [
      ...remarkPlugins,
      function parsedElsewhere() {
        this.parser = () => tree;
      },
    ],
    [tree],
  );
  return (
    <Markdown remarkPlugins={plugins} remarkRehypeOptions={remarkRehypeOptions} components={markdownComponents}>
      {markdown}
    </Markdown>
  );
});

// The body is read off the page's thread: the post's header and "opening…" stay on screen
// and the page answers input until the tree arrives. Leaving the post ends the parse.
export function PostBody({ markdown }) {
  const [parsed, setParsed] = useState(null);
  useEffect(() => startPostBodyParse(markdown, (result) => setParsed({ markdown, ...result })), [markdown]);

  if (parsed?.markdown !== markdown) return <p className="text-xs text-neutral-500">opening…</p>;
  if (parsed.tooComplex) return <TooComplexBody markdown={markdown} />;
  if (parsed.error !== undefined) return <PlainBody markdown={markdown} />;
  return (
    <PostBodyBoundary markdown={markdown}>
      <ParsedMarkdownBody markdown={markdown} tree={parsed.tree} />
    </PostBodyBoundary>
  );
}
