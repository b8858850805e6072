import { act, render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it, vi } from 'vitest';
import { CONNECTION_ERROR, delegateClient, UNREADABLE_REPLY } from '../../lib/delegateClient.js';
import { FakeWebSocket } from '../../testing/FakeWebSocket.js';
import { feedItem, stubClient } from '../../testing/stubClient.js';
import { FeedView } from './FeedView.jsx';

function renderFeed(fetchItems, props = {}) {
  return render(
    <FeedView title="Latest" fetchItems={fetchItems} emptyMessage="Nothing here." onOpenProfile={() => {}} onViewAuthor={() => {}} {...props} />,
  );
}

describe('FeedView', () => {
  it('shows the empty message for an empty feed', async () => {
    stubClient();
    renderFeed(async () => []);
    expect(await screen.findByText('Nothing here.')).toBeInTheDocument();
  });

  it('keeps the old list under the error of a failed refresh', async () => {
    stubClient();
    const fetchItems = vi.fn().mockResolvedValueOnce([feedItem({ title: 'Engines' })]).mockRejectedValueOnce(new Error('boom'));
    renderFeed(fetchItems);
    await screen.findByText('Engines');
    await userEvent.click(screen.getByRole('button', { name: 'Refresh' }));
    expect(await screen.findByText('boom')).toBeInTheDocument();
    expect(screen.getByText('Engines')).toBeInTheDocument();
  });

  it('shows Loading again when refreshing after a failed first load', async () => {
    stubClient();
    const fetchItems = vi.fn().mockRejectedValueOnce(new Error('boom')).mockReturnValueOnce(new Promise(() => {}));
    renderFeed(fetchItems);
    expect(await screen.findByText('boom')).toBeInTheDocument();
    expect(screen.queryByText('Loading…')).toBeNull();
    await userEvent.click(screen.getByRole('button', { name: 'Refresh' }));
    expect(screen.queryByText('boom')).toBeNull();
    expect(screen.getByText('Loading…')).toBeInTheDocument();
  });

  it('marks an own post, opens it from the local store and returns to the list without a request', async () => {
    const client = stubClient({ getPost: { post_id: 'x', title: 'Mine', markdown: 'My **body**' } });
    const fetchItems = vi.fn(async () => [feedItem({ is_own: true, title: 'Mine', author_display_name: 'Me' })]);
    const onViewAuthor = vi.fn();
    renderFeed(fetchItems, { onViewAuthor });
    expect(await screen.findByText('You')).toBeInTheDocument();
    expect(screen.queryByRole('button', { name: 'Me' })).toBeNull();
    await userEvent.click(screen.getByRole('button', { name: /Mine/ }));
    expect(await screen.findByText('body')).toBeInTheDocument();
    expect(client.getRemotePost).not.toHaveBeenCalled();
    await userEvent.click(screen.getByRole('button', { name: '← Back to feed' }));
    expect(screen.getByRole('button', { name: /Mine/ })).toBeInTheDocument();
    expect(fetchItems).toHaveBeenCalledTimes(1);
  });

  it('shows why a post without a network copy cannot be opened, and the row can be tried again', async () => {
    const client = stubClient();
    renderFeed(async () => [feedItem({ post_contract_id: null, title: 'Unsynced' })]);
    await userEvent.click(await screen.findByRole('button', { name: /Unsynced/ }));
    expect(await screen.findByText("this post hasn't synced to the network yet - try again later")).toBeInTheDocument();
    expect(client.getRemotePost).not.toHaveBeenCalled();
    expect(screen.getByRole('button', { name: /Unsynced/ })).toBeEnabled();
  });

  it('opens a post at once, its header from its row, while its body is still coming', async () => {
    const client = stubClient();
    renderFeed(async () => [feedItem({ title: 'Slow' })]);
    await userEvent.click(await screen.findByRole('button', { name: /Slow/ }));
    expect(screen.getByRole('heading', { level: 2, name: 'Slow' })).toBeInTheDocument();
    expect(screen.getByText('opening…')).toBeInTheDocument();
    await waitFor(() => expect(client.getRemotePost).toHaveBeenCalledWith('Contract1'));
  });

  // The page's own client over a stand-in socket: the request that loads the feed is
  // answered by a reply cut short, or its connection ends before any reply.
  it.each([
    ['a reply cut short', (socket) => socket.receive(`{"id":"${socket.sent[0].id}","result":[{"post_id":"00`), UNREADABLE_REPLY],
    ['a connection that ends', (socket) => socket.close(), CONNECTION_ERROR],
  ])('ends Loading with an error on %s', async (_name, end, shown) => {
    vi.stubGlobal('WebSocket', FakeWebSocket);
    vi.spyOn(console, 'error').mockImplementation(() => {});
    FakeWebSocket.reset();
    try {
      renderFeed(() => delegateClient.getLatestFeed());
      expect(screen.getByText('Loading…')).toBeInTheDocument();
      const socket = FakeWebSocket.latest();
      await act(async () => socket.open());
      await act(async () => end(socket));
      expect(await screen.findByText(new RegExp(`^${shown}`))).toHaveClass('text-red-400');
      expect(screen.queryByText('Loading…')).toBeNull();
    } finally {
      FakeWebSocket.latest()?.close();
      vi.unstubAllGlobals();
    }
  });
});
