import { act, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { EditorView } from '@codemirror/view';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { CONNECTION_ERROR } from '../lib/delegateClient.js';
import { feedItem, stubClient } from '../testing/stubClient.js';
import { clearDraft } from '../features/editor/draftStore.js';
import { App } from './App.jsx';
import { LOCK_STATUS_PATIENCE_MS, LOCK_STATUS_RETRY_MS } from './startLockStatus.js';

const named = { display_name: 'Ada', bio: '', avatar_data_url: null, author_pubkey: 'f'.repeat(64) };

describe('App, the identity gate', () => {
  afterEach(() => vi.useRealTimers());

  it('shows the frame when the service stays unreachable for 20 s, and the views say why', async () => {
    vi.useFakeTimers();
    const failure = new Error(CONNECTION_ERROR);
    const client = stubClient({ lockStatus: failure, getProfile: failure, getFollowingFeed: failure });
    const { container } = render(<App />);
    await act(() => vi.advanceTimersByTimeAsync(LOCK_STATUS_PATIENCE_MS - 1000));
    expect(container.firstChild).toHaveClass('min-h-screen', 'bg-ink-950');
    expect(container.firstChild).toBeEmptyDOMElement();
    await act(() => vi.advanceTimersByTimeAsync(1000));
    vi.useRealTimers();
    expect(await screen.findByText(CONNECTION_ERROR)).toBeInTheDocument();
    expect(screen.queryByPlaceholderText('Passphrase')).toBeNull();
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(client.on).toHaveBeenCalledWith('new_post', expect.any(Function));
  });

  it('shows the passphrase screen once a slow service starts answering', async () => {
    vi.useFakeTimers();
    const client = stubClient({ lockStatus: new Error(CONNECTION_ERROR) });
    client.lockStatus
      .mockRejectedValueOnce(new Error(CONNECTION_ERROR))
      .mockRejectedValueOnce(new Error(CONNECTION_ERROR))
      .mockResolvedValueOnce({ locked: true, has_existing_identity: true });
    render(<App />);
    await act(() => vi.advanceTimersByTimeAsync(LOCK_STATUS_RETRY_MS * 2));
    vi.useRealTimers();
    expect(await screen.findByRole('heading', { name: 'Unlock Kestrune' })).toBeInTheDocument();
    expect(client.on).not.toHaveBeenCalled();
  });

  it('keeps everything behind the passphrase screen until unlocked, then asks for a display name', async () => {
    const client = stubClient({
      lockStatus: { locked: true, has_existing_identity: false },
      unlock: { created_new_identity: true, already_unlocked: false },
      getProfile: { ...named, display_name: '  ' },
      getFollowingFeed: [],
    });
    render(<App />);
    await userEvent.type(await screen.findByPlaceholderText('Passphrase'), 'pw');
    await userEvent.type(screen.getByPlaceholderText('Confirm passphrase'), 'pw{Enter}');
    expect(client.on).not.toHaveBeenCalled();
    expect(client.getProfile).not.toHaveBeenCalled();
    await userEvent.click(await screen.findByRole('button', { name: 'Continue to Kestrune' }));
    const dialog = await screen.findByRole('dialog');
    expect(within(dialog).getByRole('heading', { name: 'Welcome to Kestrune' })).toBeInTheDocument();
    expect(client.on).toHaveBeenCalledTimes(1);
  });

  it('shows no welcome dialog once a display name is saved', async () => {
    stubClient({ lockStatus: { locked: false, has_existing_identity: true }, getProfile: named, getFollowingFeed: [] });
    render(<App />);
    expect(
      await screen.findByText('No posts yet. Follow a publisher from the Following tab to see their posts here.'),
    ).toBeInTheDocument();
    expect(screen.queryByRole('dialog')).toBeNull();
  });
});

describe('App, navigation', () => {
  const unlocked = {
    lockStatus: { locked: false, has_existing_identity: true },
    getProfile: named,
    getFollowingFeed: [],
    getLatestFeed: [feedItem({ title: 'Engines' })],
    getRemotePost: { markdown: 'Body text' },
    getPublisherProfile: { display_name: 'Ada', bio: '', avatar_freenet_key: null, is_own: false, is_following: false, posts: [] },
  };

  it('marks the current tab and shows its view; New post selects the Draft tab', async () => {
    stubClient(unlocked);
    render(<App />);
    const nav = await screen.findByRole('navigation');
    expect(within(nav).getByRole('button', { name: 'Home' })).toHaveAttribute('aria-current', 'page');
    await userEvent.click(within(nav).getByRole('button', { name: 'Latest' }));
    expect(await screen.findByText('Engines')).toBeInTheDocument();
    await userEvent.click(screen.getByRole('button', { name: 'New post' }));
    expect(screen.getByRole('heading', { name: 'Draft' })).toBeInTheDocument();
    expect(within(nav).getByRole('button', { name: 'Draft' })).toHaveAttribute('aria-current', 'page');
  });

  it('opens an author from a feed and returns to a freshly loaded tab', async () => {
    const client = stubClient(unlocked);
    render(<App />);
    await userEvent.click(within(await screen.findByRole('navigation')).getByRole('button', { name: 'Latest' }));
    await userEvent.click(await screen.findByRole('button', { name: 'Ada' }));
    expect(await screen.findByText('No posts published yet.')).toBeInTheDocument();
    expect(client.getPublisherProfile).toHaveBeenCalledWith('a'.repeat(64));
    await userEvent.click(screen.getByRole('button', { name: '← Back' }));
    expect(await screen.findByText('Engines')).toBeInTheDocument();
    expect(client.getLatestFeed).toHaveBeenCalledTimes(2);
  });

  it('keeps the draft across a change of tab and the opening of a post, until it is published', async () => {
    const client = stubClient({
      ...unlocked,
      publishPost: { post_id: '0123456789abcdef0123456789abcdef', post_contract_id: 'C', network_synced: true, network_error: null },
    });
    render(<App />);
    const nav = await screen.findByRole('navigation');
    const field = (placeholder) => screen.getByPlaceholderText(placeholder);
    const body = () => screen.getByRole('textbox', { name: 'Article in Markdown' });
    const bodyText = () => EditorView.findFromDOM(body()).state.doc.toString();
    await userEvent.click(within(nav).getByRole('button', { name: 'Draft' }));
    await userEvent.type(field('Title'), 'Tide tables');
    await userEvent.type(field('One-line summary (shown unencrypted in the feed)'), 'March');
    await userEvent.type(body(), 'High water *twice*');

    await userEvent.click(within(nav).getByRole('button', { name: 'Latest' }));
    await userEvent.click(await screen.findByRole('button', { name: /Engines/ }));
    expect(await screen.findByText('Body text')).toBeInTheDocument();
    await userEvent.click(within(nav).getByRole('button', { name: 'Draft' }));
    expect(field('Title')).toHaveValue('Tide tables');
    expect(field('One-line summary (shown unencrypted in the feed)')).toHaveValue('March');
    expect(bodyText()).toBe('High water *twice*');

    await userEvent.click(screen.getByRole('button', { name: 'Publish' }));
    expect(client.publishPost).toHaveBeenCalledWith({ title: 'Tide tables', summary: 'March', markdown: 'High water *twice*' });
    await screen.findByText(/^Published/);
    await userEvent.click(within(nav).getByRole('button', { name: 'Home' }));
    await userEvent.click(within(nav).getByRole('button', { name: 'Draft' }));
    expect(field('Title')).toHaveValue('');
    expect(bodyText()).toBe('');
    clearDraft();
  });

  it('keeps a pasted body of many lines whole across a change of tab, and publishes all of it', async () => {
    const client = stubClient({
      ...unlocked,
      publishPost: { post_id: '0123456789abcdef0123456789abcdef', post_contract_id: 'C', network_synced: true, network_error: null },
    });
    render(<App />);
    const nav = await screen.findByRole('navigation');
    const body = () => screen.getByRole('textbox', { name: 'Article in Markdown' });
    const pasted = Array.from({ length: 3000 }, (_, i) => `- reading ${i}: **${i % 7}** m`).join('\n');
    await userEvent.click(within(nav).getByRole('button', { name: 'Draft' }));
    await userEvent.type(screen.getByPlaceholderText('Title'), 'Readings');
    await userEvent.click(body());
    await userEvent.paste(pasted);

    await userEvent.click(within(nav).getByRole('button', { name: 'Latest' }));
    expect(await screen.findByText('Engines')).toBeInTheDocument();
    await userEvent.click(within(nav).getByRole('button', { name: 'Draft' }));
    await userEvent.click(screen.getByRole('button', { name: 'Publish' }));
    expect(client.publishPost).toHaveBeenCalledWith({ title: 'Readings', summary: '', markdown: pasted });
    await screen.findByText(/^Published/);
    clearDraft();
  });
});
