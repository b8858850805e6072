import { CONNECTION_ERROR, DELEGATE_ENDPOINT, UNREADABLE_REPLY } from '../lib/delegateClient.js';

// The one request of a body's own connection.
const REQUEST_ID = 'body';
// The service answers a frame it could not read with this id instead of the request's.
const UNREADABLE_REQUEST_ID = 'unknown';

// Reads a post's body from the service on a connection of its own, so that receiving and
// decoding a reply of many megabytes happens on the thread that asks (the parse thread),
// not on the page's. `request` is the service's request for the post ({ op, ...fields }),
// whose reply holds the body as `markdown`. Events the service pushes meanwhile are passed
// over; the connection is closed once the reply has come.
export function fetchPostBody(request, endpoint = DELEGATE_ENDPOINT) {
  return new Promise((resolve, reject) => {
    const socket = new WebSocket(endpoint);
    let settled = false;
    const end = (settle, value) => {
      if (settled) return;
      settled = true;
      socket.onopen = null;
      socket.onmessage = null;
      socket.onerror = null;
      socket.onclose = null;
      socket.close();
      settle(value);
    };
    socket.onopen = () => socket.send(JSON.stringify({ id: REQUEST_ID, ...request }));
    socket.onmessage = (frame) => {
      let message;
      try {
        message = JSON.parse(frame.data);
      } catch (error) {
        end(reject, new Error(`${UNREADABLE_REPLY}: ${error.message}`));
        return;
      }
      if (message === null || typeof message !== 'object' || message.event !== undefined) return;
      if (message.id !== REQUEST_ID && message.id !== UNREADABLE_REQUEST_ID) return;
      if (message.error) end(reject, new Error(message.error));
      else if (typeof message.result?.markdown !== 'string') end(reject, new Error(`${UNREADABLE_REPLY}: it holds no body`));
      else end(resolve, message.result.markdown);
    };
    socket.onerror = () => end(reject, new Error(CONNECTION_ERROR));
    socket.onclose = () => end(reject, new Error(CONNECTION_ERROR));
  });
}

// The same through the page's own client: where no parse thread can be started.
export async function fetchPostBodyWith(client, request) {
  const { op, ...fields } = request;
  const result = await client.call(op, fields);
  if (typeof result?.markdown !== 'string') throw new Error(`${UNREADABLE_REPLY}: it holds no body`);
  return result.markdown;
}
