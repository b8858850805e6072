import { act, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it } from 'vitest';
import { feedItem, stubClient } from '../../testing/stubClient.js';
import { PublisherView } from './PublisherView.jsx';

const KEY = 'b'.repeat(64);
const profile = (fields) => ({
  author_pubkey: KEY,
  display_name: 'Babbage',
  bio: 'Engines',
  avatar_freenet_key: null,
  is_own: false,
  is_following: false,
  posts: [feedItem({ author_pubkey: KEY, author_display_name: 'Babbage', title: 'Difference' })],
  ...fields,
});

describe('PublisherView', () => {
  it('follows and unfollows without asking for the profile again', async () => {
    const client = stubClient({ getPublisherProfile: profile(), followPublisher: {}, unfollowPublisher: {} });
    render(<PublisherView authorPubkey={KEY} onBack={() => {}} />);
    await userEvent.click(await screen.findByRole('button', { name: 'Follow' }));
    expect(client.followPublisher).toHaveBeenCalledWith(KEY);
    await userEvent.click(await screen.findByRole('button', { name: 'Following' }));
    expect(client.unfollowPublisher).toHaveBeenCalledWith(KEY);
    expect(await screen.findByRole('button', { name: 'Follow' })).toBeEnabled();
    expect(client.getPublisherProfile).toHaveBeenCalledTimes(1);
    expect(screen.getByText('Engines')).toBeInTheDocument();
  });

  it('shows a failed toggle under the header and leaves the button as it was', async () => {
    stubClient({
      getPublisherProfile: profile({ is_following: true }),
      unfollowPublisher: new Error('could not reach the Kestrune delegate. Is it running?'),
    });
    render(<PublisherView authorPubkey={KEY} onBack={() => {}} />);
    await userEvent.click(await screen.findByRole('button', { name: 'Following' }));
    expect(await screen.findByText('could not reach the Kestrune delegate. Is it running?')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Following' })).toBeEnabled();
    expect(screen.getByRole('button', { name: /Difference/ })).toBeInTheDocument();
  });

  it("shows no follow button on the user's own page, and its author names are plain", async () => {
    stubClient({ getPublisherProfile: profile({ is_own: true, bio: '', posts: [feedItem({ is_own: true })] }) });
    render(<PublisherView authorPubkey={KEY} onBack={() => {}} />);
    expect(await screen.findByText('You')).toBeInTheDocument();
    expect(screen.queryByRole('button', { name: /^Follow/ })).toBeNull();
    expect(screen.queryByRole('button', { name: 'Ada' })).toBeNull();
  });

  it('shows only the way back and the error when no profile is found', async () => {
    stubClient({ getPublisherProfile: new Error('no publisher profile found for that pubkey') });
    render(<PublisherView authorPubkey={KEY} onBack={() => {}} />);
    expect(await screen.findByText('no publisher profile found for that pubkey')).toBeInTheDocument();
    expect(screen.getAllByRole('button').map((b) => b.textContent)).toEqual(['← Back']);
  });

  it('opens a post without author actions and returns to the unchanged page', async () => {
    const client = stubClient({ getPublisherProfile: profile({ posts: [] }), getRemotePost: { markdown: 'x' } });
    const { rerender } = render(<PublisherView authorPubkey={KEY} onBack={() => {}} />);
    expect(await screen.findByText('No posts published yet.')).toBeInTheDocument();
    client.getPublisherProfile.mockResolvedValue(profile());
    rerender(<PublisherView authorPubkey={'c'.repeat(64)} onBack={() => {}} />);
    await userEvent.click(await screen.findByRole('button', { name: /Difference/ }));
    expect(await screen.findByRole('heading', { name: 'Difference' })).toBeInTheDocument();
    expect(screen.queryByRole('button', { name: /Babbage/ })).toBeNull();
    await userEvent.click(screen.getByRole('button', { name: '← Back to feed' }));
    expect(screen.getByRole('button', { name: /Difference/ })).toBeInTheDocument();
    expect(client.getPublisherProfile).toHaveBeenCalledTimes(2);
  });

  describe('when another publisher is chosen while an answer about the first is still due', () => {
    const OTHER = 'c'.repeat(64);
    const deferred = () => {
      let resolve;
      const promise = new Promise((done) => {
        resolve = done;
      });
      return { promise, resolve };
    };

    it("shows the chosen publisher, not the first one's late profile", async () => {
      const answers = { [KEY]: deferred(), [OTHER]: deferred() };
      stubClient({ getPublisherProfile: (key) => answers[key].promise });
      const { rerender } = render(<PublisherView authorPubkey={KEY} onBack={() => {}} />);
      rerender(<PublisherView authorPubkey={OTHER} onBack={() => {}} />);
      answers[OTHER].resolve(profile({ author_pubkey: OTHER, display_name: 'Lovelace' }));
      expect(await screen.findByRole('heading', { name: 'Lovelace' })).toBeInTheDocument();
      answers[KEY].resolve(profile());
      await act(() => answers[KEY].promise);
      expect(screen.getByRole('heading', { name: 'Lovelace' })).toBeInTheDocument();
      expect(screen.queryByRole('heading', { name: 'Babbage' })).toBeNull();
    });

    it("keeps the chosen publisher's follow state when the first one's follow ends", async () => {
      const follow = deferred();
      const other = deferred();
      stubClient({
        getPublisherProfile: (key) => (key === KEY ? profile() : other.promise),
        followPublisher: () => follow.promise,
      });
      const { rerender } = render(<PublisherView authorPubkey={KEY} onBack={() => {}} />);
      await userEvent.click(await screen.findByRole('button', { name: 'Follow' }));
      rerender(<PublisherView authorPubkey={OTHER} onBack={() => {}} />);
      follow.resolve({});
      await act(() => follow.promise);
      expect(screen.getByText('Loading…')).toBeInTheDocument();
      other.resolve(profile({ author_pubkey: OTHER, display_name: 'Lovelace', is_following: true }));
      expect(await screen.findByRole('heading', { name: 'Lovelace' })).toBeInTheDocument();
      expect(screen.getByRole('button', { name: 'Following' })).toBeEnabled();
    });
  });
});
