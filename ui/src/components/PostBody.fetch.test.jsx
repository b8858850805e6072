import { render, screen, waitFor } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { FAILING_WORKERS } from '../testing/failingWorkers.js';
import { parseWorkerStub } from '../testing/parseWorkerStub.js';
import { stubClient } from '../testing/stubClient.js';
import { PostView } from './PostView.jsx';
import { PARSE_DEADLINE_MS } from './postBodyParser.js';
import { createPostBodyJob } from './postBodyTree.js';

const post = {
  post_id: 'p'.repeat(32),
  title: 'Engines',
  author_pubkey: 'a'.repeat(64),
  author_display_name: 'Ada',
  author_avatar_freenet_key: null,
  is_own: false,
  body_request: { op: 'get_remote_post', post_contract_id: 'Contract1' },
};

function later() {
  let resolve;
  let reject;
  const promise = new Promise((yes, no) => {
    resolve = yes;
    reject = no;
  });
  return { promise, resolve, reject };
}

describe('a post body fetched on the parse thread', () => {
  it('shows the header at once and the body once it has come, asked for on the thread', async () => {
    const reply = later();
    const client = stubClient({ getRemotePost: () => reply.promise });
    const stub = parseWorkerStub();
    vi.stubGlobal('Worker', stub.Worker);
    const { container } = render(<PostView post={post} onBack={() => {}} />);

    expect(screen.getByRole('heading', { level: 2, name: 'Engines' })).toBeInTheDocument();
    expect(screen.getByText('opening…')).toBeInTheDocument();
    await waitFor(() => expect(client.getRemotePost).toHaveBeenCalledWith('Contract1'));
    expect(stub.started[0].messages).toEqual([]);

    reply.resolve({ markdown: 'the *body*' });
    expect(await screen.findByText('body')).toHaveClass('italic');
    expect(container.querySelector('article p').textContent).toBe('the body');
    await waitFor(() => expect(stub.started[0].terminated).toBe(true));
  });

  it('shows why a body could not be had in its place, under the header', async () => {
    stubClient({ getRemotePost: new Error('post contract not found on the network') });
    render(<PostView post={post} onBack={() => {}} />);
    expect(await screen.findByText('post contract not found on the network')).toBeInTheDocument();
    expect(screen.getByRole('heading', { level: 2, name: 'Engines' })).toBeInTheDocument();
    expect(screen.queryByText('opening…')).toBeNull();
  });

  it('shows a fetched body whose parse never ends as its text, decoded from what the thread handed over', async () => {
    vi.useFakeTimers();
    try {
      const text = 'naïve — 東京 😀 & *not formatted*\n'.repeat(3);
      // The real job, whose parse never answers: only the body's bytes reach the page.
      const stub = parseWorkerStub({
        answer: () => {
          const job = createPostBodyJob(async () => text);
          return (message, post) => job(message, (answer, handedOver) => answer.bytes && post(answer, handedOver));
        },
      });
      vi.stubGlobal('Worker', stub.Worker);
      const { container } = render(<PostView post={post} onBack={() => {}} />);
      await vi.advanceTimersByTimeAsync(PARSE_DEADLINE_MS - 1);
      expect(screen.getByText('opening…')).toBeInTheDocument();

      await vi.advanceTimersByTimeAsync(1);
      expect(stub.started[0].terminated).toBe(true);
      expect(screen.getByText(/too complex to format/)).toBeInTheDocument();
      expect(container.querySelector('article pre').textContent).toBe(text);
    } finally {
      vi.useRealTimers();
    }
  });

  it.each(FAILING_WORKERS)('reads the body with the page client and shows it as its text when %s', async (_name, Worker) => {
    const client = stubClient({ getRemotePost: { markdown: 'not *formatted*' } });
    vi.stubGlobal('Worker', Worker);
    const { container } = render(<PostView post={post} onBack={() => {}} />);
    await waitFor(() => expect(container.querySelector('article pre')?.textContent).toBe('not *formatted*'));
    expect(container.querySelector('em')).toBeNull();
    expect(client.getRemotePost).toHaveBeenCalledTimes(1);
  });
});
