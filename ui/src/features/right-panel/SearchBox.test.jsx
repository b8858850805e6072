import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { feedItem, stubClient } from '../../testing/stubClient.js';
import { NOT_SYNCED_ERROR } from '../../lib/loadFullPost.js';
import { SearchBox } from './SearchBox.jsx';
import { SEARCH_DELAY_MS } from './useSearch.js';

const field = () => screen.getByRole('searchbox', { name: 'Search Kestrune' });
const typeQuery = (text) => fireEvent.change(field(), { target: { value: text } });
const settle = () => act(() => vi.advanceTimersByTimeAsync(SEARCH_DELAY_MS));

const latest = [
  feedItem({ post_id: '1'.repeat(32), title: 'Steam engines', author_display_name: 'Ada' }),
  feedItem({ post_id: '2'.repeat(32), title: 'Looms', author_pubkey: 'b'.repeat(64), author_display_name: 'Babbage' }),
];

describe('SearchBox', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('waits 300 ms after the last change, then searches the Latest feed and the followed publishers', async () => {
    const client = stubClient({ getLatestFeed: latest, listFollowedPublishers: [] });
    render(<SearchBox onOpenPost={() => {}} onViewAuthor={() => {}} />);
    typeQuery('eng');
    await act(() => vi.advanceTimersByTimeAsync(SEARCH_DELAY_MS - 1));
    typeQuery('engines');
    await act(() => vi.advanceTimersByTimeAsync(SEARCH_DELAY_MS - 1));
    expect(client.getLatestFeed).not.toHaveBeenCalled();
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(client.getLatestFeed).toHaveBeenCalledTimes(1);
    expect(client.listFollowedPublishers).toHaveBeenCalledTimes(1);
    expect(screen.getByRole('heading', { name: 'Posts' })).toBeInTheDocument();
    expect(screen.getByRole('button', { name: /Steam engines/ })).toBeInTheDocument();
    expect(screen.queryByRole('heading', { name: 'Publishers' })).toBeNull();
  });

  it('sends nothing for a query of spaces and closes the list', async () => {
    const client = stubClient({ getLatestFeed: latest, listFollowedPublishers: [] });
    render(<SearchBox onOpenPost={() => {}} onViewAuthor={() => {}} />);
    typeQuery('   ');
    await settle();
    expect(client.getLatestFeed).not.toHaveBeenCalled();
    expect(screen.queryByText('No matches.')).toBeNull();
  });

  it('says No matches. for an empty result, and shows a failure without it', async () => {
    const { getLatestFeed } = stubClient({ listFollowedPublishers: [] });
    getLatestFeed.mockResolvedValueOnce(latest).mockRejectedValueOnce(new Error('could not reach the Kestrune delegate. Is it running?'));
    render(<SearchBox onOpenPost={() => {}} onViewAuthor={() => {}} />);
    typeQuery('zebra');
    await settle();
    expect(screen.getByText('No matches.')).toBeInTheDocument();
    typeQuery('zebras');
    await settle();
    expect(screen.getByText('could not reach the Kestrune delegate. Is it running?')).toBeInTheDocument();
    expect(screen.queryByText('No matches.')).toBeNull();
  });

  it('drops the answer of a search whose query was emptied meanwhile', async () => {
    let answer;
    const { getLatestFeed } = stubClient({ listFollowedPublishers: [] });
    getLatestFeed.mockReturnValue(new Promise((resolve) => (answer = resolve)));
    render(<SearchBox onOpenPost={() => {}} onViewAuthor={() => {}} />);
    typeQuery('engines');
    await settle();
    typeQuery('');
    await act(async () => answer(latest));
    expect(screen.queryByRole('button', { name: /Steam engines/ })).toBeNull();
  });

  it('opens a chosen publisher and empties the field', async () => {
    stubClient({ getLatestFeed: latest, listFollowedPublishers: [] });
    const onViewAuthor = vi.fn();
    render(<SearchBox onOpenPost={() => {}} onViewAuthor={onViewAuthor} />);
    typeQuery('babb');
    await settle();
    fireEvent.click(screen.getByRole('button', { name: 'Babbage' }));
    expect(onViewAuthor).toHaveBeenCalledWith('b'.repeat(64));
    expect(field()).toHaveValue('');
    expect(screen.queryByRole('heading', { name: 'Publishers' })).toBeNull();
  });

  it('opens a chosen post, or shows why it cannot be opened and keeps the list', async () => {
    const unsynced = { ...latest[0], post_contract_id: null };
    const synced = { ...latest[0], post_id: '3'.repeat(32), title: 'Steam boats' };
    const { getRemotePost } = stubClient({ getLatestFeed: [unsynced, synced], listFollowedPublishers: [] });
    const onOpenPost = vi.fn();
    render(<SearchBox onOpenPost={onOpenPost} onViewAuthor={() => {}} />);
    typeQuery('steam');
    await settle();
    await act(async () => fireEvent.click(screen.getByRole('button', { name: /Steam engines/ })));
    expect(screen.getByText(NOT_SYNCED_ERROR)).toBeInTheDocument();
    expect(onOpenPost).not.toHaveBeenCalled();
    await act(async () => fireEvent.click(screen.getByRole('button', { name: /Steam boats/ })));
    expect(onOpenPost).toHaveBeenCalledWith(
      expect.objectContaining({ title: 'Steam boats', body_request: { op: 'get_remote_post', post_contract_id: 'Contract1' } }),
    );
    // The post view reads the body itself.
    expect(getRemotePost).not.toHaveBeenCalled();
    expect(field()).toHaveValue('');
  });

  it('closes on a press outside and opens again on focus while it has results', async () => {
    stubClient({ getLatestFeed: latest, listFollowedPublishers: [] });
    render(
      <div>
        <p>elsewhere</p>
        <SearchBox onOpenPost={() => {}} onViewAuthor={() => {}} />
      </div>,
    );
    typeQuery('looms');
    await settle();
    fireEvent.mouseDown(screen.getByText('elsewhere'));
    expect(screen.queryByRole('button', { name: /Looms/ })).toBeNull();
    fireEvent.focus(field());
    expect(screen.getByRole('button', { name: /Looms/ })).toBeInTheDocument();
  });
});
