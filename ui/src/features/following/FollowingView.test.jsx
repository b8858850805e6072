import { render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it, vi } from 'vitest';
import { stubClient } from '../../testing/stubClient.js';
import { FollowingView } from './FollowingView.jsx';

const KEY = '0123456789abcdef'.repeat(4);
const followed = [{ author_pubkey: KEY, display_name: 'Babbage', avatar_freenet_key: null, followed_at: 1 }];
const keyField = () => screen.getByRole('textbox', { name: "Publisher's pubkey (hex)" });
const followButton = () => screen.getByRole('button', { name: /^Follow/ });

describe('FollowingView', () => {
  it('follows a pasted key without its surrounding white space, then shows the new list', async () => {
    const client = stubClient({ followPublisher: {} });
    client.listFollowedPublishers.mockResolvedValueOnce([]).mockResolvedValueOnce(followed);
    render(<FollowingView onViewAuthor={() => {}} />);
    expect(
      await screen.findByText("You're not following anyone yet. Paste a publisher's pubkey above to get started."),
    ).toBeInTheDocument();
    // Pasted in one piece, as a user brings a key. Typed key by key, its 68 characters took
    // seconds on a loaded machine, and a test timed out mid-way went on typing into the next
    // test's field.
    const user = userEvent.setup();
    await user.click(keyField());
    await user.paste(`  ${KEY}  `);
    await user.keyboard('{Enter}');
    expect(client.followPublisher).toHaveBeenCalledWith(KEY);
    expect(await screen.findByText('Babbage')).toBeInTheDocument();
    expect(screen.getByText('01234567…abcdef')).toBeInTheDocument();
    expect(keyField()).toHaveValue('');
    expect(followButton()).toHaveTextContent('Follow');
  });

  it('does nothing for a field of spaces', async () => {
    const client = stubClient({ listFollowedPublishers: [] });
    render(<FollowingView onViewAuthor={() => {}} />);
    await userEvent.type(keyField(), '   {Enter}');
    expect(followButton()).toBeDisabled();
    expect(client.followPublisher).not.toHaveBeenCalled();
  });

  it("shows the service's refusal under the field and keeps the typed text", async () => {
    stubClient({
      listFollowedPublishers: [],
      followPublisher: new Error("that's your own publication - you're already in your own Home feed"),
    });
    render(<FollowingView onViewAuthor={() => {}} />);
    await userEvent.type(keyField(), 'abc');
    await userEvent.click(followButton());
    expect(await screen.findByText("that's your own publication - you're already in your own Home feed")).toBeInTheDocument();
    expect(keyField()).toHaveValue('abc');
  });

  it('unfollows at once and loads the list again; a failure leaves the row', async () => {
    const client = stubClient();
    client.listFollowedPublishers.mockResolvedValueOnce(followed).mockResolvedValueOnce([]);
    client.unfollowPublisher
      .mockRejectedValueOnce(new Error('could not reach the Kestrune delegate. Is it running?'))
      .mockResolvedValueOnce({ author_pubkey: KEY });
    const onViewAuthor = vi.fn();
    render(<FollowingView onViewAuthor={onViewAuthor} />);
    await userEvent.click(await screen.findByRole('button', { name: /Babbage/ }));
    expect(onViewAuthor).toHaveBeenCalledWith(KEY);
    await userEvent.click(screen.getByRole('button', { name: 'Unfollow' }));
    expect(await screen.findByText('could not reach the Kestrune delegate. Is it running?')).toBeInTheDocument();
    expect(screen.getByText('Babbage')).toBeInTheDocument();
    await userEvent.click(screen.getByRole('button', { name: 'Unfollow' }));
    expect(await screen.findByText(/^You're not following anyone yet/)).toBeInTheDocument();
  });
});
