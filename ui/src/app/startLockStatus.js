import { CONNECTION_ERROR } from '../lib/delegateClient.js';

// The desktop program loads the page before it starts the delegate service, so the first
// answers at start are refused connections. Those are asked again for a while; an answer,
// an error reply of the service or the end of the patience ends the asking.
export const LOCK_STATUS_RETRY_MS = 250;
export const LOCK_STATUS_PATIENCE_MS = 20000;

// Resolves with the service's lock status, or rejects with the last failure. `cancelled`
// stops further attempts (the page went away); the promise then never settles.
export function startLockStatus(client, { cancelled = () => false } = {}) {
  const deadline = Date.now() + LOCK_STATUS_PATIENCE_MS;
  return new Promise((resolve, reject) => {
    const attempt = () => {
      if (cancelled()) return;
      client.lockStatus().then(
        (status) => {
          if (!cancelled()) resolve(status);
        },
        (error) => {
          if (cancelled()) return;
          const refused = error?.message === CONNECTION_ERROR;
          if (refused && Date.now() + LOCK_STATUS_RETRY_MS <= deadline) setTimeout(attempt, LOCK_STATUS_RETRY_MS);
          else reject(error);
        },
      );
    };
    attempt();
  });
}
