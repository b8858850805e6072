// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { CONNECTION_ERROR } from '../lib/delegateClient.js';
import { LOCK_STATUS_PATIENCE_MS, LOCK_STATUS_RETRY_MS, startLockStatus } from './startLockStatus.js';

const LOCKED = { locked: true, has_existing_identity: false };
const refused = () => Promise.reject(new Error(CONNECTION_ERROR));

function clientAnswering(...answers) {
  const lockStatus = vi.fn();
  for (const answer of answers) lockStatus.mockImplementationOnce(answer);
  lockStatus.mockImplementation(refused);
  return { lockStatus };
}

describe('startLockStatus', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('asks again every 250 ms while the service refuses connections, and takes its first answer', async () => {
    const client = clientAnswering(refused, refused, () => Promise.resolve(LOCKED));
    const status = startLockStatus(client);
    await vi.advanceTimersByTimeAsync(LOCK_STATUS_RETRY_MS - 1);
    expect(client.lockStatus).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(client.lockStatus).toHaveBeenCalledTimes(2);
    await vi.advanceTimersByTimeAsync(LOCK_STATUS_RETRY_MS);
    await expect(status).resolves.toEqual(LOCKED);
    await vi.advanceTimersByTimeAsync(LOCK_STATUS_RETRY_MS * 4);
    expect(client.lockStatus).toHaveBeenCalledTimes(3);
  });

  it('gives up with the connection error once 20 s have passed', async () => {
    const client = clientAnswering();
    const status = startLockStatus(client);
    let outcome = 'pending';
    status.catch((error) => (outcome = error.message));
    await vi.advanceTimersByTimeAsync(LOCK_STATUS_PATIENCE_MS - LOCK_STATUS_RETRY_MS - 1);
    expect(outcome).toBe('pending');
    await vi.advanceTimersByTimeAsync(LOCK_STATUS_RETRY_MS + 1);
    expect(outcome).toBe(CONNECTION_ERROR);
    // At 0 ms, every 250 ms, and the last at 20 s.
    expect(client.lockStatus).toHaveBeenCalledTimes(LOCK_STATUS_PATIENCE_MS / LOCK_STATUS_RETRY_MS + 1);
  });

  it('takes an error reply of the service as final at once', async () => {
    const client = clientAnswering(() => Promise.reject(new Error('database is busy')));
    await expect(startLockStatus(client)).rejects.toThrow('database is busy');
    await vi.advanceTimersByTimeAsync(LOCK_STATUS_RETRY_MS * 4);
    expect(client.lockStatus).toHaveBeenCalledTimes(1);
  });

  it('stops asking once cancelled', async () => {
    const client = clientAnswering();
    let gone = false;
    startLockStatus(client, { cancelled: () => gone });
    await vi.advanceTimersByTimeAsync(LOCK_STATUS_RETRY_MS);
    gone = true;
    await vi.advanceTimersByTimeAsync(LOCK_STATUS_RETRY_MS * 4);
    expect(client.lockStatus).toHaveBeenCalledTimes(2);
  });
});
