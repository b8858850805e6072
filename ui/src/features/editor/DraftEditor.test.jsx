import { render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { EditorView } from '@codemirror/view';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { stubClient } from '../../testing/stubClient.js';
import { DraftEditor } from './DraftEditor.jsx';
import { clearDraft } from './draftStore.js';

const POST_ID = '0123456789abcdef0123456789abcdef';
const title = () => screen.getByPlaceholderText('Title');
const summary = () => screen.getByPlaceholderText('One-line summary (shown unencrypted in the feed)');
const body = () => screen.getByRole('textbox', { name: 'Article in Markdown' });
const bodyText = () => EditorView.findFromDOM(body()).state.doc.toString();
const publish = () => screen.getByRole('button', { name: /^Publish/ });

async function fill(t, s, b) {
  if (t) await userEvent.type(title(), t);
  if (s) await userEvent.type(summary(), s);
  if (b) await userEvent.type(body(), b);
}

describe('DraftEditor', () => {
  // The draft outlives the view by design; each case starts from an empty one.
  afterEach(() => clearDraft());

  it.each([
    ['an empty form', '', '', ''],
    ['a blank title', '   ', '', 'text'],
    ['a blank body', 'Title', 'summary', '   '],
  ])('keeps Publish disabled for %s', async (_case, t, s, b) => {
    stubClient();
    render(<DraftEditor />);
    await fill(t, s, b);
    expect(publish()).toBeDisabled();
  });

  it('sends the fields untrimmed, empties them and points to the Profile tab', async () => {
    const { publishPost } = stubClient({
      publishPost: { post_id: POST_ID, post_contract_id: 'C', network_synced: true, network_error: null },
    });
    render(<DraftEditor />);
    await fill(' Title ', '   ', ' body ');
    await userEvent.click(publish());
    expect(publishPost).toHaveBeenCalledWith({ title: ' Title ', summary: '   ', markdown: ' body ' });
    expect(await screen.findByText('Published (post 01234567…). Check the Profile tab.')).toHaveClass('text-kscyan-400');
    expect(title()).toHaveValue('');
    expect(summary()).toHaveValue('');
    expect(bodyText()).toBe('');
  });

  it('reports a post stored but not put on the network as partial, with the reason', async () => {
    stubClient({
      publishPost: { post_id: POST_ID, post_contract_id: null, network_synced: false, network_error: 'connecting to the Freenet node' },
    });
    render(<DraftEditor />);
    await fill('T', '', 'B');
    await userEvent.click(publish());
    const line = await screen.findByText(/^Saved locally \(post 01234567…\), not yet published to the network/);
    expect(line).toHaveTextContent('(connecting to the Freenet node)');
    expect(line).toHaveClass('text-amber-400');
    expect(screen.queryByText(/^Published/)).toBeNull();
  });

  it('keeps the texts after a failure and sends what stands in the fields on the next click', async () => {
    const { publishPost } = stubClient();
    publishPost
      .mockRejectedValueOnce(new Error('could not reach the Kestrune delegate. Is it running?'))
      .mockResolvedValueOnce({ post_id: POST_ID, network_synced: true, network_error: null });
    render(<DraftEditor />);
    await fill('T', '', 'B');
    await userEvent.click(publish());
    expect(await screen.findByText('could not reach the Kestrune delegate. Is it running?')).toHaveClass('text-red-400');
    expect(title()).toHaveValue('T');
    await userEvent.type(body(), '{Control>}{End}{/Control}2');
    await userEvent.click(publish());
    expect(publishPost).toHaveBeenLastCalledWith({ title: 'T', summary: '', markdown: 'B2' });
  });

  it('disables Publish while publishing and empties what was typed meanwhile once the answer comes', async () => {
    let answer;
    const { publishPost } = stubClient();
    publishPost.mockReturnValue(new Promise((resolve) => (answer = resolve)));
    render(<DraftEditor />);
    await fill('T', '', 'B');
    await userEvent.click(publish());
    expect(screen.getByRole('button', { name: 'Publishing…' })).toBeDisabled();
    await userEvent.type(title(), ' more');
    answer({ post_id: POST_ID, network_synced: true, network_error: null });
    await vi.waitFor(() => expect(title()).toHaveValue(''));
  });
});
