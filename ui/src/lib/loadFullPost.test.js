import { describe, expect, it, vi } from 'vitest';
import { loadFullPost, NOT_SYNCED_ERROR } from './loadFullPost.js';

const item = {
  post_id: 'p'.repeat(32),
  title: 'From the feed',
  summary: 's',
  published_at: 1,
  author_pubkey: 'a'.repeat(64),
  author_display_name: 'Ada',
  author_avatar_freenet_key: 'avatar-key',
  is_own: false,
  post_contract_id: 'Contract1',
};

function fakeClient() {
  return {
    getPost: vi.fn(async (id) => ({ post_id: id, title: 'Stored title', markdown: '# own' })),
    getRemotePost: vi.fn(async (id) => ({ post_contract_id: id, markdown: '# remote' })),
  };
}

describe('loadFullPost', () => {
  it('reads an own post from the local store even when it is on the network', async () => {
    const client = fakeClient();
    const post = await loadFullPost({ ...item, is_own: true }, client);
    expect(client.getRemotePost).not.toHaveBeenCalled();
    expect(post).toEqual({
      post_id: item.post_id,
      title: 'Stored title',
      markdown: '# own',
      author_pubkey: item.author_pubkey,
      author_display_name: 'Ada',
      author_avatar_freenet_key: 'avatar-key',
      is_own: true,
    });
  });

  it("reads another author's post from its contract and keeps the feed's title", async () => {
    const client = fakeClient();
    const post = await loadFullPost(item, client);
    expect(client.getRemotePost).toHaveBeenCalledWith('Contract1');
    expect(post).toMatchObject({ title: 'From the feed', markdown: '# remote', is_own: false });
  });

  it.each([null, undefined, ''])('fails without a request when the contract id is %j', async (contractId) => {
    const client = fakeClient();
    await expect(loadFullPost({ ...item, post_contract_id: contractId }, client)).rejects.toThrow(NOT_SYNCED_ERROR);
    expect(client.getRemotePost).not.toHaveBeenCalled();
  });

  it('passes a failed request on unchanged', async () => {
    const client = { getRemotePost: async () => Promise.reject(new Error('post contract not found on the network')) };
    await expect(loadFullPost(item, client)).rejects.toThrow('post contract not found on the network');
  });
});
