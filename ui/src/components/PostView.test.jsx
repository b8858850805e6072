import { render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it, vi } from 'vitest';
import { PostView } from './PostView.jsx';

const post = {
  post_id: 'p'.repeat(32),
  title: 'Engines',
  markdown: '',
  author_pubkey: 'a'.repeat(64),
  author_display_name: 'Ada',
  author_avatar_freenet_key: null,
  is_own: false,
};

describe('PostView', () => {
  it("opens another author's view from the author row, never the profile", async () => {
    const onViewAuthor = vi.fn();
    const onOpenProfile = vi.fn();
    render(<PostView post={post} onBack={() => {}} onOpenProfile={onOpenProfile} onViewAuthor={onViewAuthor} />);
    await userEvent.click(screen.getByRole('button', { name: /Ada/ }));
    expect(onViewAuthor).toHaveBeenCalledWith(post.author_pubkey);
    expect(onOpenProfile).not.toHaveBeenCalled();
    expect(screen.getByRole('heading', { level: 2, name: 'Engines' })).toBeInTheDocument();
  });

  it('opens the profile from an own post, and draws a plain row without that action', async () => {
    const onOpenProfile = vi.fn();
    const { rerender } = render(<PostView post={{ ...post, is_own: true }} onBack={() => {}} onOpenProfile={onOpenProfile} onViewAuthor={() => {}} />);
    await userEvent.click(screen.getByRole('button', { name: /Ada/ }));
    expect(onOpenProfile).toHaveBeenCalled();
    rerender(<PostView post={{ ...post, is_own: true }} onBack={() => {}} />);
    expect(screen.queryByRole('button', { name: /Ada/ })).toBeNull();
    expect(screen.getByRole('button', { name: '← Back to feed' })).toBeInTheDocument();
  });

  it('shows the header and "opening…" first, then the body in its place', async () => {
    render(<PostView post={{ ...post, markdown: 'Body *text*' }} onBack={() => {}} />);
    expect(screen.getByRole('button', { name: '← Back to feed' })).toBeInTheDocument();
    expect(screen.getByText('Ada')).toBeInTheDocument();
    expect(screen.getByRole('heading', { level: 2, name: 'Engines' })).toBeInTheDocument();
    expect(screen.getByText('opening…')).toBeInTheDocument();
    expect(screen.queryByText('text')).toBeNull();

    expect(await screen.findByText('text')).toHaveClass('italic');
    expect(screen.queryByText('opening…')).toBeNull();
  });
});
