import { delegateClient } from './delegateClient.js';

// Page-wide: avatar key -> picture address, and avatar key -> the request in flight for it.
export const avatarCache = new Map();
export const avatarRequests = new Map();

export function cachedAvatar(key) {
  return key ? avatarCache.get(key) || null : null;
}

export function fetchAvatar(key, client = delegateClient) {
  const cached = cachedAvatar(key);
  if (cached) return Promise.resolve(cached);
  const inFlight = avatarRequests.get(key);
  if (inFlight) return inFlight;
  const request = client.getRemoteAvatar(key).then(
    (answer) => {
      avatarCache.set(key, answer.avatar_data_url);
      avatarRequests.delete(key);
      return answer.avatar_data_url;
    },
    (failure) => {
      avatarRequests.delete(key);
      throw failure;
    },
  );
  avatarRequests.set(key, request);
  return request;
}
