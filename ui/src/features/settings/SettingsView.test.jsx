import { act, fireEvent, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it, vi } from 'vitest';
import { stubClient } from '../../testing/stubClient.js';
import { SettingsView } from './SettingsView.jsx';

const AVATAR = 'data:image/png;base64,iVBORw0KGgo=';
const stored = { display_name: 'Ada', bio: 'Engines', avatar_data_url: AVATAR, avatar_freenet_key: 'k', author_pubkey: 'a'.repeat(64) };
const saved = (fields) => ({ ...stored, network_synced: true, network_error: null, ...fields });
const nameField = () => screen.getByRole('textbox', { name: 'Display name' });
const save = () => screen.getByRole('button', { name: /^Sav/ });

describe('SettingsView', () => {
  it('loads the profile into the form and saves the loaded avatar again unchanged', async () => {
    const { updateProfile } = stubClient({ getProfile: stored, updateProfile: saved({}) });
    render(<SettingsView />);
    expect(screen.getByText('Loading…')).toBeInTheDocument();
    expect(await screen.findByRole('textbox', { name: 'Display name' })).toHaveValue('Ada');
    expect(screen.getByText('Change avatar', { selector: 'button' })).toBeInTheDocument();
    await userEvent.click(save());
    expect(updateProfile).toHaveBeenCalledWith({ display_name: 'Ada', bio: 'Engines', avatar_data_url: AVATAR });
    expect(await screen.findByText('Saved.')).toHaveClass('text-kscyan-400');
  });

  it.each([
    ['with the reason', 'publishing avatar', 'Saved locally, not yet synced to the network (publishing avatar). It\'ll keep this device\'s copy either way.'],
    ['without a reason', null, 'Saved locally, not yet synced to the network (unknown error). It\'ll keep this device\'s copy either way.'],
  ])('reports a save that did not reach the network as partial, %s', async (_case, networkError, message) => {
    stubClient({ getProfile: stored, updateProfile: saved({ network_synced: false, network_error: networkError }) });
    render(<SettingsView />);
    await userEvent.click(await screen.findByRole('button', { name: 'Save' }));
    expect(await screen.findByText(message)).toHaveClass('text-amber-400');
  });

  it('sends the name untrimmed and null for no avatar, and shows what the answer gives back', async () => {
    const blank = { ...stored, display_name: '', bio: '', avatar_data_url: null };
    const { updateProfile } = stubClient({ getProfile: blank, updateProfile: saved({ display_name: 'Stored', avatar_data_url: null }) });
    render(<SettingsView />);
    await screen.findByRole('button', { name: 'Upload avatar' });
    expect(screen.getByTitle('Change avatar')).toHaveTextContent('K');
    expect(save()).toBeDisabled();
    await userEvent.type(nameField(), ' Ada ');
    await userEvent.click(save());
    expect(updateProfile).toHaveBeenCalledWith({ display_name: ' Ada ', bio: '', avatar_data_url: null });
    await vi.waitFor(() => expect(nameField()).toHaveValue('Stored'));
  });

  it('shows a chosen picture at once, sends it on Save, and lets the same file be chosen again', async () => {
    const { updateProfile } = stubClient({ getProfile: { ...stored, avatar_data_url: null }, updateProfile: saved({}) });
    render(<SettingsView />);
    await screen.findByRole('button', { name: 'Upload avatar' });
    const input = screen.getByLabelText('Avatar image file');
    const file = new File([new Uint8Array([137, 80, 78, 71])], 'me.png', { type: 'image/png' });
    await userEvent.upload(input, file);
    await screen.findByText('Change avatar', { selector: 'button' });
    const chosen = screen.getByTitle('Change avatar').querySelector('img').getAttribute('src');
    expect(chosen).toBe('data:image/png;base64,iVBORw==');
    expect(input.value).toBe('');
    expect(updateProfile).not.toHaveBeenCalled();
    await userEvent.click(save());
    expect(updateProfile.mock.calls[0][0].avatar_data_url).toBe(chosen);
  });

  it("refuses a file above the service's limit before sending it, in the service's words", async () => {
    const { updateProfile } = stubClient({ getProfile: { ...stored, avatar_data_url: null }, updateProfile: saved({}) });
    render(<SettingsView />);
    await screen.findByRole('button', { name: 'Upload avatar' });
    const file = new File([new Uint8Array(8 * 1024 * 1024 + 1)], 'big.png', { type: 'image/png' });
    await userEvent.upload(screen.getByLabelText('Avatar image file'), file);
    expect(await screen.findByText('avatar image is too large: 8 MiB at most')).toHaveClass('text-red-400');
    expect(screen.getByRole('button', { name: 'Upload avatar' })).toBeInTheDocument();
    await userEvent.click(save());
    expect(updateProfile.mock.calls[0][0].avatar_data_url).toBeNull();
  });

  it('shows a failed load as the error status beside Save, with empty fields', async () => {
    stubClient({ getProfile: new Error('delegate is locked - send `unlock` first') });
    render(<SettingsView />);
    expect(await screen.findByText('delegate is locked - send `unlock` first')).toHaveClass('text-red-400');
    expect(nameField()).toHaveValue('');
  });

  it('keeps what was typed after a failed save', async () => {
    stubClient({ getProfile: stored, updateProfile: new Error('avatar_data_url must be base64-encoded') });
    render(<SettingsView />);
    await userEvent.type(await screen.findByRole('textbox', { name: 'Display name' }), '!');
    await act(async () => fireEvent.click(save()));
    expect(await screen.findByText('avatar_data_url must be base64-encoded')).toBeInTheDocument();
    expect(nameField()).toHaveValue('Ada!');
  });
});
