import { act, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { stubClient } from '../../testing/stubClient.js';
import { NetworkStatusCard, STATUS_POLL_MS } from './NetworkStatusCard.jsx';

describe('NetworkStatusCard', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('polls at once and every 5000 ms, never overlapping a poll still under way', async () => {
    const { getNetworkStatus } = stubClient();
    let answer;
    getNetworkStatus.mockImplementation(() => new Promise((resolve) => (answer = resolve)));
    render(<NetworkStatusCard />);
    expect(screen.getByText('Checking…')).toBeInTheDocument();
    expect(getNetworkStatus).toHaveBeenCalledTimes(1);
    await act(() => vi.advanceTimersByTimeAsync(STATUS_POLL_MS * 2));
    expect(getNetworkStatus).toHaveBeenCalledTimes(1);
    await act(async () => answer({ state: 'connected', peer_count: 4, last_error: 'timed out' }));
    expect(screen.getByText('Connected (4 peers)')).toBeInTheDocument();
    expect(screen.getByText(/^Recent network operations are failing/)).toBeInTheDocument();
    await act(() => vi.advanceTimersByTimeAsync(STATUS_POLL_MS));
    expect(getNetworkStatus).toHaveBeenCalledTimes(2);
  });

  it('shows the unreachable row after a failed poll, and the next answer replaces it', async () => {
    const { getNetworkStatus } = stubClient();
    getNetworkStatus
      .mockResolvedValueOnce({ state: 'isolated', peer_count: 0 })
      .mockRejectedValueOnce(new Error('could not reach the Kestrune delegate. Is it running?'))
      .mockResolvedValueOnce({ state: 'locked' });
    render(<NetworkStatusCard />);
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(screen.getByText('No peer connections')).toBeInTheDocument();
    await act(() => vi.advanceTimersByTimeAsync(STATUS_POLL_MS));
    expect(screen.getByText('Delegate unreachable')).toBeInTheDocument();
    expect(screen.queryByText(/could not reach/)).toBeNull();
    await act(() => vi.advanceTimersByTimeAsync(STATUS_POLL_MS));
    expect(screen.getByText('Waiting for unlock')).toBeInTheDocument();
  });
});
