import { useState } from 'react';
import { inputClass, primaryButtonClass } from '../../components/styles.js';
import { delegateClient } from '../../lib/delegateClient.js';
import { errorText } from '../../lib/errorText.js';
import { clearDraft, keepDraft, keptDraft } from './draftStore.js';
import { MarkdownField } from './MarkdownField.jsx';
import { publishOutcome, successLine } from './publishOutcome.js';

// The text fields' look on the body field's frame, which holds the focus inside it.
const fieldClass =
  'w-full overflow-hidden rounded-lg bg-ink-900 border border-ink-700 text-sm text-neutral-200 focus-within:ring-2 focus-within:ring-ksblue-500/50 focus-within:border-ksblue-500';

const hasText = (text) => /\S/.test(text);

// Whether a body holds more than white space, read line by line up to the first that does:
// a keystroke in a long body looks at its first lines, not at the whole text.
function bodyHasText(body) {
  for (const lines = body.iter(); !lines.next().done; ) {
    if (!lines.lineBreak && hasText(lines.value)) return true;
  }
  return false;
}

export function DraftEditor() {
  const [title, setTitle] = useState(() => keptDraft().title);
  const [summary, setSummary] = useState(() => keptDraft().summary);
  const [bodyFilled, setBodyFilled] = useState(() => bodyHasText(keptDraft().body));
  // Counts the drafts begun in this view: a published draft gives way to an empty body.
  const [generation, setGeneration] = useState(0);
  const [action, setAction] = useState({ kind: 'idle' });

  const publishing = action.kind === 'publishing';
  const canPublish = hasText(title) && bodyFilled && !publishing;

  function changeTitle(text) {
    setTitle(text);
    keepDraft({ title: text });
  }
  function changeSummary(text) {
    setSummary(text);
    keepDraft({ summary: text });
  }
  function changeBody(body) {
    setBodyFilled(bodyHasText(body));
    keepDraft({ body });
  }

  async function publish() {
    setAction({ kind: 'publishing' });
    try {
      const answer = await delegateClient.publishPost({ title, summary, markdown: keptDraft().body.toString() });
      // The service has the post: the draft is done with, also when the editor was left
      // while the request ran.
      clearDraft();
      setAction(publishOutcome(answer));
      setTitle('');
      setSummary('');
      setBodyFilled(false);
      setGeneration((count) => count + 1);
    } catch (failure) {
      setAction({ kind: 'error', message: errorText(failure) });
    }
  }

  return (
    <div className="px-6 py-5 max-w-2xl mx-auto">
      <h1 className="text-xl font-semibold text-neutral-100">Draft</h1>
      <p className="text-sm text-neutral-500 mt-1 mb-5">
        Publishes to your local Delegate, then syncs to the real Freenet network. Every post is public.
      </p>
      <div className="space-y-3">
        <input
          type="text"
          value={title}
          onChange={(event) => changeTitle(event.target.value)}
          placeholder="Title"
          className={inputClass}
        />
        <input
          type="text"
          value={summary}
          onChange={(event) => changeSummary(event.target.value)}
          placeholder="One-line summary (shown unencrypted in the feed)"
          className={inputClass}
        />
        <MarkdownField
          doc={keptDraft().body}
          generation={generation}
          onChange={changeBody}
          label="Article in Markdown"
          hint="Write your article in Markdown..."
          className={`${fieldClass} h-64 font-mono`}
        />
        <div className="flex justify-end">
          <button type="button" onClick={publish} disabled={!canPublish} className={primaryButtonClass}>
            {publishing ? 'Publishing…' : 'Publish'}
          </button>
        </div>
        {action.kind === 'success' && <p className="text-sm text-kscyan-400">{successLine(action.postId)}</p>}
        {action.kind === 'partial' && <p className="text-sm text-amber-400">{action.message}</p>}
        {action.kind === 'error' && <p className="text-sm text-red-400">{action.message}</p>}
      </div>
    </div>
  );
}
