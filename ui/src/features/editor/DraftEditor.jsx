import { useState } from 'react';
import { inputClass, primaryButtonClass } from '../../components/styles.js';
import { delegateClient } from '../../lib/delegateClient.js';
import { errorText } from '../../lib/errorText.js';
import { publishOutcome, successLine } from './publishOutcome.js';

export function DraftEditor() {
  const [title, setTitle] = useState('');
  const [summary, setSummary] = useState('');
  const [body, setBody] = useState('');
  const [action, setAction] = useState({ kind: 'idle' });

  const publishing = action.kind === 'publishing';
  const canPublish = title.trim() !== '' && body.trim() !== '' && !publishing;

  async function publish() {
    setAction({ kind: 'publishing' });
    try {
      const answer = await delegateClient.publishPost({ title, summary, markdown: body });
      setAction(publishOutcome(answer));
      setTitle('');
      setSummary('');
      setBody('');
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
          onChange={(event) => setTitle(event.target.value)}
          placeholder="Title"
          className={inputClass}
        />
        <input
          type="text"
          value={summary}
          onChange={(event) => setSummary(event.target.value)}
          placeholder="One-line summary (shown unencrypted in the feed)"
          className={inputClass}
        />
        <textarea
          value={body}
          onChange={(event) => setBody(event.target.value)}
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
