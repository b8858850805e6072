import { render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it, vi } from 'vitest';
import { delegateClient } from '../../lib/delegateClient.js';
import { UnlockScreen } from './UnlockScreen.jsx';
import { passphraseFileText } from './passphraseFile.js';

const passphrase = () => screen.getByPlaceholderText('Passphrase');
const confirmation = () => screen.getByPlaceholderText('Confirm passphrase');

describe('UnlockScreen, unlock face', () => {
  it('unlocks with the passphrase exactly as typed, also with Enter', async () => {
    const unlock = vi.spyOn(delegateClient, 'unlock').mockResolvedValue({ created_new_identity: false });
    const onUnlocked = vi.fn();
    render(<UnlockScreen hasExistingIdentity onUnlocked={onUnlocked} />);
    expect(screen.getByRole('heading', { name: 'Unlock Kestrune' })).toBeInTheDocument();
    expect(passphrase()).toHaveFocus();
    expect(screen.getByRole('button', { name: 'Unlock' })).toBeDisabled();
    await userEvent.type(passphrase(), ' secret {Enter}');
    expect(unlock).toHaveBeenCalledWith(' secret ');
    expect(onUnlocked).toHaveBeenCalled();
  });

  it('shows the refusal unchanged and lets the user try again', async () => {
    vi.spyOn(delegateClient, 'unlock').mockRejectedValue(new Error('wrong passphrase, or the identity file is corrupt'));
    render(<UnlockScreen hasExistingIdentity onUnlocked={() => {}} />);
    await userEvent.type(passphrase(), 'x');
    await userEvent.click(screen.getByRole('button', { name: 'Unlock' }));
    expect(await screen.findByText('wrong passphrase, or the identity file is corrupt')).toBeInTheDocument();
    expect(passphrase()).toHaveValue('x');
    expect(screen.getByRole('button', { name: 'Unlock' })).toBeEnabled();
  });

  it('disables the button and shows the busy label while unlocking', async () => {
    vi.spyOn(delegateClient, 'unlock').mockReturnValue(new Promise(() => {}));
    render(<UnlockScreen hasExistingIdentity onUnlocked={() => {}} />);
    await userEvent.type(passphrase(), 'x{Enter}');
    expect(screen.getByRole('button', { name: 'Unlocking…' })).toBeDisabled();
  });
});

describe('UnlockScreen, create and save faces', () => {
  it('needs a matching confirmation, and only Enter in the confirmation submits', async () => {
    const unlock = vi.spyOn(delegateClient, 'unlock').mockResolvedValue({ created_new_identity: true });
    render(<UnlockScreen hasExistingIdentity={false} onUnlocked={() => {}} />);
    expect(screen.getByRole('heading', { name: 'Protect your Kestrune identity' })).toBeInTheDocument();
    const create = screen.getByRole('button', { name: 'Create identity' });

    await userEvent.type(passphrase(), 'abc{Enter}');
    expect(unlock).not.toHaveBeenCalled();
    expect(screen.queryByText("Passphrases don't match.")).toBeNull();
    await userEvent.type(confirmation(), 'ab');
    expect(screen.getByText("Passphrases don't match.")).toBeInTheDocument();
    expect(create).toBeDisabled();
    await userEvent.type(confirmation(), 'c');
    expect(screen.queryByText("Passphrases don't match.")).toBeNull();
    expect(create).toBeEnabled();
    await userEvent.type(confirmation(), '{Enter}');
    expect(unlock).toHaveBeenCalledWith('abc');
    expect(await screen.findByRole('heading', { name: 'Save your passphrase' })).toBeInTheDocument();
    expect(screen.getByText('abc')).toBeInTheDocument();
  });

  it('keeps the face and both fields after a failed creation', async () => {
    vi.spyOn(delegateClient, 'unlock').mockRejectedValue(new Error('connecting to the Freenet node'));
    render(<UnlockScreen hasExistingIdentity={false} onUnlocked={() => {}} />);
    await userEvent.type(passphrase(), 'p');
    await userEvent.type(confirmation(), 'p');
    await userEvent.click(screen.getByRole('button', { name: 'Create identity' }));
    expect(await screen.findByText('connecting to the Freenet node')).toBeInTheDocument();
    expect(passphrase()).toHaveValue('p');
    expect(confirmation()).toHaveValue('p');
  });

  it('offers the passphrase file, then continues whether or not it was downloaded', async () => {
    vi.spyOn(delegateClient, 'unlock').mockResolvedValue({ created_new_identity: true });
    const createObjectURL = vi.fn(() => 'blob:passphrase');
    const revokeObjectURL = vi.fn();
    Object.assign(URL, { createObjectURL, revokeObjectURL });
    const clicks = [];
    vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function click() {
      clicks.push({ href: this.href, download: this.download, attached: document.body.contains(this) });
    });
    const onUnlocked = vi.fn();
    render(<UnlockScreen hasExistingIdentity={false} onUnlocked={onUnlocked} />);
    await userEvent.type(passphrase(), ' two words ');
    await userEvent.type(confirmation(), ' two words {Enter}');

    await userEvent.click(await screen.findByRole('button', { name: 'Download as .txt' }));
    expect(clicks).toEqual([{ href: 'blob:passphrase', download: 'kestrune-passphrase.txt', attached: true }]);
    expect(createObjectURL.mock.calls[0][0].type).toBe('text/plain');
    expect(revokeObjectURL).toHaveBeenCalledWith('blob:passphrase');
    expect(document.querySelector('a[download]')).toBeNull();

    await userEvent.click(screen.getByRole('button', { name: 'Continue to Kestrune' }));
    expect(onUnlocked).toHaveBeenCalled();
  });
});

describe('the passphrase file', () => {
  it('holds the passphrase exactly as typed between the saved time and the warning', () => {
    expect(passphraseFileText(' two words ', new Date(Date.UTC(2026, 0, 2, 3, 4, 5, 6)))).toBe(
      'Kestrune passphrase\n' +
        'Saved: 2026-01-02T03:04:05.006Z\n' +
        '\n' +
        ' two words \n' +
        '\n' +
        'Keep this file somewhere private and offline (not a cloud-synced folder) -\n' +
        'there is no way to recover your identity if this passphrase is lost.\n',
    );
  });
});
