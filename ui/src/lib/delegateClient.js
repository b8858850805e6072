// The page's one client of the local delegate service: requests and replies matched by id
// over a single WebSocket, plus the events the service pushes on its own.

export const DELEGATE_ENDPOINT = 'ws://127.0.0.1:47021';
export const RECONNECT_DELAY_MS = 3000;
export const CONNECTION_ERROR = 'could not reach the Kestrune delegate. Is it running?';
export const UNREADABLE_REPLY = "could not read the Kestrune delegate's reply";

// The service answers a frame it could not read with this id instead of the request's.
const UNREADABLE_REQUEST_ID = 'unknown';

// The service writes a reply's id as its first member and the members of a pushed event in
// the order of their names (none of them "id"), so the start of a frame that does not
// parse (cut short, say) still tells a reply, and whose, from an event.
const REPLY_START = /^\s*\{\s*"id"\s*:\s*"([^"\\]*)"/;
const EVENT_START = /^\s*\{\s*"(?!id")[^"\\]*"\s*:/;
const FRAME_START_LENGTH = 200;

export class DelegateClient {
  constructor() {
    this.ws = null;
    this.connecting = null;
    // id -> { resolve, reject, socket }: the socket is the one that carried the request,
    // the only one on which its reply can come.
    this.pending = new Map();
    this.listeners = new Map();
    this.reconnectTimer = null;
  }

  connect() {
    if (this.ws && this.ws.readyState === WebSocket.OPEN) return Promise.resolve(this.ws);
    if (this.connecting) return this.connecting;

    const socket = new WebSocket(DELEGATE_ENDPOINT);
    const attempt = new Promise((resolve, reject) => {
      socket.onopen = () => {
        this.ws = socket;
        if (this.connecting === attempt) this.connecting = null;
        resolve(socket);
      };
      socket.onmessage = (message) => this.handleMessage(message.data, socket);
      socket.onerror = () => {
        if (this.connecting === attempt) this.connecting = null;
        this.scheduleReconnect();
        reject(new Error(CONNECTION_ERROR));
      };
      socket.onclose = () => {
        if (this.ws === socket) this.ws = null;
        // A socket that closes without having opened ends its attempt too, error event or not.
        if (this.connecting === attempt) {
          this.connecting = null;
          reject(new Error(CONNECTION_ERROR));
        }
        this.failCallsSentOn(socket);
        this.scheduleReconnect();
      };
    });
    this.connecting = attempt;
    return attempt;
  }

  scheduleReconnect() {
    if (this.listeners.size === 0 || this.reconnectTimer !== null) return;
    this.reconnectTimer = setTimeout(() => {
      this.reconnectTimer = null;
      this.connect().catch(() => this.scheduleReconnect());
    }, RECONNECT_DELAY_MS);
  }

  on(event, listener) {
    let set = this.listeners.get(event);
    if (!set) {
      set = new Set();
      this.listeners.set(event, set);
    }
    set.add(listener);
    // A failed attempt has already scheduled the next one.
    this.connect().catch(() => {});
    return () => {
      const current = this.listeners.get(event);
      if (!current) return;
      current.delete(listener);
      if (current.size === 0) this.listeners.delete(event);
    };
  }

  handleMessage(frame, socket = this.ws) {
    const message = readFrame(frame);
    if (message instanceof Error) {
      console.error('could not read a frame of the Kestrune delegate', message);
      this.failUnreadableReply(frame, socket, message);
      return;
    }
    if (message.event) {
      const set = this.listeners.get(message.event);
      if (!set) return;
      for (const listener of [...set]) {
        try {
          listener(message);
        } catch (error) {
          console.error('delegate event handler failed', error);
        }
      }
      return;
    }
    if (!message.id) return;
    const id = message.id === UNREADABLE_REQUEST_ID ? this.oldestCallSentOn(socket) : message.id;
    const call = id === undefined ? undefined : this.pending.get(id);
    if (!call) return;
    this.pending.delete(id);
    if (message.error) call.reject(new Error(message.error));
    else call.resolve(message.result);
  }

  async call(op, fields = {}) {
    const socket = await this.connect();
    const id = crypto.randomUUID();
    return new Promise((resolve, reject) => {
      // A socket that closed while this call was resuming would never carry the reply.
      if (socket.readyState !== WebSocket.OPEN) {
        reject(new Error(CONNECTION_ERROR));
        return;
      }
      this.pending.set(id, { resolve, reject, socket });
      socket.send(JSON.stringify({ id, op, ...fields }));
    });
  }

  // A reply that cannot be read still ends its call, with an error the view shows. Its id,
  // when its start holds one, says whose it was; a frame that starts as an event was
  // nobody's reply; of a frame too broken to tell, the oldest call still waiting on that
  // socket is the owner, replies coming back in the order of their requests.
  failUnreadableReply(frame, socket, error) {
    const start = typeof frame === 'string' ? frame.slice(0, FRAME_START_LENGTH) : '';
    const replyId = REPLY_START.exec(start)?.[1];
    if (replyId === undefined && EVENT_START.test(start)) return;
    const id = replyId === undefined || replyId === UNREADABLE_REQUEST_ID ? this.oldestCallSentOn(socket) : replyId;
    const call = id === undefined ? undefined : this.pending.get(id);
    if (!call) return;
    this.pending.delete(id);
    call.reject(new Error(`${UNREADABLE_REPLY}: ${error.message}`));
  }

  // Replies come only on the socket that carried the request, so once it is closed
  // every call still waiting on it has lost its answer.
  failCallsSentOn(socket) {
    for (const [id, call] of this.pending) {
      if (call.socket !== socket) continue;
      this.pending.delete(id);
      call.reject(new Error(CONNECTION_ERROR));
    }
  }

  // The service answers the requests of one connection in order, so a reply it could not
  // tie to an id belongs to the oldest request still waiting on that connection.
  oldestCallSentOn(socket) {
    for (const [id, call] of this.pending) {
      if (call.socket === socket) return id;
    }
    return undefined;
  }

  lockStatus() { return this.call('lock_status'); }
  unlock(passphrase) { return this.call('unlock', { passphrase }); }
  getNetworkStatus() { return this.call('get_network_status'); }
  listPosts() { return this.call('list_posts'); }
  getPost(postId) { return this.call('get_post', { post_id: postId }); }
  publishPost(fields) { return this.call('publish_post', fields); }
  getProfile() { return this.call('get_profile'); }
  updateProfile(fields) { return this.call('update_profile', fields); }
  followPublisher(pubkey) { return this.call('follow_publisher', { author_pubkey: pubkey }); }
  unfollowPublisher(pubkey) { return this.call('unfollow_publisher', { author_pubkey: pubkey }); }
  listFollowedPublishers() { return this.call('list_followed_publishers'); }
  getFollowingFeed() { return this.call('get_following_feed'); }
  getLatestFeed() { return this.call('get_latest_feed'); }
  getPublisherProfile(pubkey) { return this.call('get_publisher_profile', { author_pubkey: pubkey }); }
  getRemotePost(id) { return this.call('get_remote_post', { post_contract_id: id }); }
  getRemoteAvatar(key) { return this.call('get_remote_avatar', { avatar_freenet_key: key }); }
}

// The frame as an object, or the Error that says why it is not one.
function readFrame(frame) {
  let message;
  try {
    message = JSON.parse(frame);
  } catch (error) {
    return error;
  }
  if (message === null || typeof message !== 'object' || Array.isArray(message)) {
    return new Error('the frame is not a JSON object');
  }
  return message;
}

export const delegateClient = new DelegateClient();
