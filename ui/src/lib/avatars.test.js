// @vitest-environment node
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { avatarCache, avatarRequests, fetchAvatar } from './avatars.js';

describe('fetchAvatar', () => {
  beforeEach(() => {
    avatarCache.clear();
    avatarRequests.clear();
  });

  it('shares one request among concurrent callers and serves the cache afterwards', async () => {
    let answer;
    const client = { getRemoteAvatar: vi.fn(() => new Promise((resolve) => (answer = resolve))) };
    const callers = Array.from({ length: 20 }, () => fetchAvatar('key', client));
    expect(client.getRemoteAvatar).toHaveBeenCalledTimes(1);
    answer({ avatar_data_url: 'data:image/png;base64,AA==' });
    expect(new Set(await Promise.all(callers))).toEqual(new Set(['data:image/png;base64,AA==']));
    await fetchAvatar('key', client);
    expect(client.getRemoteAvatar).toHaveBeenCalledTimes(1);
  });

  it('remembers no failure and no empty address: the next call asks again', async () => {
    const client = {
      getRemoteAvatar: vi
        .fn()
        .mockRejectedValueOnce(new Error('fetching remote PostDataContract state'))
        .mockResolvedValueOnce({ avatar_data_url: '' })
        .mockResolvedValueOnce({ avatar_data_url: 'data:image/png;base64,AA==' }),
    };
    await expect(fetchAvatar('key', client)).rejects.toThrow('fetching remote PostDataContract state');
    expect(avatarRequests.size).toBe(0);
    await expect(fetchAvatar('key', client)).resolves.toBe('');
    await expect(fetchAvatar('key', client)).resolves.toBe('data:image/png;base64,AA==');
    expect(client.getRemoteAvatar).toHaveBeenCalledTimes(3);
  });
});
