import Markdown from 'react-markdown';
import remarkGfm from 'remark-gfm';
import { markdownComponents } from './markdownComponents.jsx';

const remarkPlugins = [remarkGfm];

// Raw HTML, the URL filter and the allowed elements stay at the renderer's defaults:
// HTML shows as text and addresses of unknown schemes are emptied.
export function PostBody({ markdown }) {
  return (
    <Markdown remarkPlugins={remarkPlugins} components={markdownComponents}>
      {markdown}
    </Markdown>
  );
}
