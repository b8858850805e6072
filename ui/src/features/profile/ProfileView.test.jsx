import { render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it } from 'vitest';
import { stubClient } from '../../testing/stubClient.js';
import { ProfileView } from './ProfileView.jsx';

const KEY = 'f'.repeat(64);
const own = { post_id: '1'.repeat(32), title: 'Mine', summary: 'About it', published_at: 1, network_synced: false, post_contract_id: null };

describe('ProfileView', () => {
  it('shows Untitled Publication and no key line until the profile answers', async () => {
    stubClient({ listPosts: [] });
    render(<ProfileView onEditProfile={() => {}} />);
    expect(screen.getByRole('heading', { name: 'Untitled Publication' })).toBeInTheDocument();
    expect(screen.getByText('U')).toBeInTheDocument();
    expect(await screen.findByText('No posts published yet.')).toBeInTheDocument();
    expect(screen.queryByText(/Your publication key/)).toBeNull();
  });

  it('shows the whole publication key, and reads an own post in place and back', async () => {
    const client = stubClient({
      getProfile: { display_name: ' Ada ', bio: '', avatar_data_url: null, author_pubkey: KEY },
      listPosts: [own],
      getPost: { post_id: own.post_id, title: 'Mine', markdown: 'Full **text**' },
    });
    render(<ProfileView onEditProfile={() => {}} />);
    expect(await screen.findByText(KEY)).toHaveClass('select-all');
    expect(screen.getByRole('heading', { name: 'Ada' })).toBeInTheDocument();
    await userEvent.click(screen.getByRole('button', { name: /Mine/ }));
    expect(await screen.findByText('text')).toBeInTheDocument();
    await userEvent.click(screen.getByRole('button', { name: '← Back to profile' }));
    expect(screen.getByRole('button', { name: /Mine/ })).toBeInTheDocument();
    expect(client.listPosts).toHaveBeenCalledTimes(1);
  });

  it('shows a failed post list as its text, without Loading or the empty text', async () => {
    stubClient({ getProfile: new Error('ignored'), listPosts: new Error('delegate is locked - send `unlock` first') });
    render(<ProfileView onEditProfile={() => {}} />);
    expect(await screen.findByText('delegate is locked - send `unlock` first')).toBeInTheDocument();
    expect(screen.queryByText('Loading…')).toBeNull();
    expect(screen.queryByText('No posts published yet.')).toBeNull();
    expect(screen.queryByText('ignored')).toBeNull();
  });
});
