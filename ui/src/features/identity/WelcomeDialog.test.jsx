import { render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it, vi } from 'vitest';
import { delegateClient } from '../../lib/delegateClient.js';
import { WelcomeDialog } from './WelcomeDialog.jsx';

describe('WelcomeDialog', () => {
  it('saves the trimmed name with an empty bio and no avatar field', async () => {
    const update = vi.spyOn(delegateClient, 'updateProfile').mockResolvedValue({});
    const onDone = vi.fn();
    render(<WelcomeDialog onDone={onDone} />);
    const field = screen.getByPlaceholderText('Display name');
    expect(field).toHaveFocus();
    const button = screen.getByRole('button', { name: 'Get started' });
    await userEvent.type(field, '   ');
    expect(button).toBeDisabled();
    await userEvent.type(field, ' Ada {Enter}');
    expect(update).toHaveBeenCalledWith({ display_name: 'Ada', bio: '' });
    expect(onDone).toHaveBeenCalled();
  });

  it('stays with the error text when saving fails', async () => {
    vi.spyOn(delegateClient, 'updateProfile').mockRejectedValue(new Error('could not reach the Kestrune delegate. Is it running?'));
    const onDone = vi.fn();
    render(<WelcomeDialog onDone={onDone} />);
    await userEvent.type(screen.getByPlaceholderText('Display name'), 'Ada');
    await userEvent.click(screen.getByRole('button', { name: 'Get started' }));
    expect(await screen.findByText('could not reach the Kestrune delegate. Is it running?')).toBeInTheDocument();
    expect(screen.getByRole('dialog')).toBeInTheDocument();
    expect(onDone).not.toHaveBeenCalled();
  });
});
