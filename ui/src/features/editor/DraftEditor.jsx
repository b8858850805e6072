import { useLayoutEffect, useRef, useState } from 'react';
import { inputClass, primaryButtonClass } from '../../components/styles.js';
import { delegateClient } from '../../lib/delegateClient.js';
import { errorText } from '../../lib/errorText.js';
import { clearDraft, keepDraft, keptDraft } from './draftStore.js';
import { publishOutcome, successLine } from './publishOutcome.js';

const hasText = (text) => /\S/.test(text);

// The body field is left to the browser (its text is read, never written back on each
// keystroke), so a keystroke in a long body costs the page a look at the first characters,
// not a copy of the whole text.
export function DraftEditor() {
  const [title, setTitle] = useState(() => keptDraft().title);
  const [summary, setSummary] = useState(() => keptDraft().summary);
  const [bodyHasText, setBodyHasText] = useState(() => hasText(keptDraft().body));
  const bodyField = useRef(null);
  const [action, setAction] = useState({ kind: 'idle' });

  const publishing = action.kind === 'publishing';
  const canPublish = hasText(title) && bodyHasText && !publishing;

  // Given once: a default value would be written into the field again on every render.
  useLayoutEffect(() => {
    bodyField.current.value = keptDraft().body;
  }, []);

  function changeTitle(text) {
    setTitle(text);
    keepDraft({ title: text });
  }
  function changeSummary(text) {
    setSummary(text);
    keepDraft({ summary: text });
  }
  function changeBody(text) {
    setBodyHasText(hasText(text));
    keepDraft({ body: text });
  }

  async function publish() {
    setAction({ kind: 'publishing' });
    try {
      const answer = await delegateClient.publishPost({ title, summary, markdown: keptDraft().body });
      // The service has the post: the draft is done with, also when the editor was left
      // while the request ran.
      clearDraft();
      setAction(publishOutcome(answer));
      setTitle('');
      setSummary('');
      setBodyHasText(false);
      if (bodyField.current) bodyField.current.value = '';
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
        <textarea
          ref={bodyField}
          onChange={(event) => changeBody(event.target.value)}
          placeholder="Write your article in Markdown..."
          className={`${inputClass} h-64 font-mono`}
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
