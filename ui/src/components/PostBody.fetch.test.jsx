import { render, screen, waitFor } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { FAILING_WORKERS } from '../testing/failingWorkers.js';
import { parseWorkerStub } from '../testing/parseWorkerStub.js';
import { stubClient } from '../testing/stubClient.js';
import { PostView } from './PostView.jsx';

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

  it.each(FAILING_WORKERS)('reads the body with the page client and shows it as its text when %s', async (_name, Worker) => {
    const client = stubClient({ getRemotePost: { markdown: 'not *formatted*' } });
    vi.stubGlobal('Worker', Worker);
    const { container } = render(<PostView post={post} onBack={() => {}} />);
    await waitFor(() => expect(container.querySelector('article pre')?.textContent).toBe('not *formatted*'));
    expect(container.querySelector('em')).toBeNull();
    expect(client.getRemotePost).toHaveBeenCalledTimes(1);
  });
});
