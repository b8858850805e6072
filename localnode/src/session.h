// One client or peer connection after its WebSocket upgrade: the outgoing queue and the one
// writer that empties it, the pings, and the reading and reassembly of requests, each whole
// request handed to the caller's handler.
//
// What a session holds for its client is counted in bytes, against its own bounds and on its
// meter (metered_transport), which takes from the node-wide budget: the message being read
// (its storage held before it grows) and the request being handled, the partial streams, and the
// answers and notifications not yet written, each counted before it is framed.
// - Outgoing, the bound is `queue_limit_bytes`; a queue that holds nothing takes one answer or
//   notification of any size, so a long one still reaches a client that reads. An answer waits
//   for room, and while the queue is at its bound nothing more is read: a client that reads
//   nothing holds at most the bound and the one answer it is waiting for. A notification never
//   waits: a session whose queue has no room for one is closed, since a subscriber that reads
//   nothing would otherwise grow it for ever.
// - Incoming, a message is at most 512 KiB (longer requests come as chunks), and the partial
//   streams hold at most one longest request; a chunk that breaks the stream rules is answered
//   and ends the session. A partial stream is dropped when its lifetime has passed since its
//   first chunk, by a timer of its own.
// A close is a flag the writer acts on once the queue is drained, not one more message beyond
// the bound; once it is asked for, nothing more is read. A fault (an exception) in the
// reading, the writing, the pings or the timer ends all four.
//
// Network executor only.
#pragma once

#include "handshake.h"

#include <async_support/async_queue.h>
#include <async_support/doorbell.h>
#include <freenet_api/chunking.h>
#include <freenet_api/messages.h>
#include <metered_transport/meter.h>
#include <metered_transport/metered_storage.h>

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace localnode {

struct SessionSettings {
    std::chrono::milliseconds ping_interval;
    std::chrono::milliseconds partial_stream_lifetime;
};

class Session {
public:
    using WebSocket = boost::beast::websocket::stream<boost::beast::tcp_stream>;
    // Handles one whole request; false ends the connection.
    using RequestHandler = std::function<boost::asio::awaitable<bool>(Session&, freenet_api::ClientRequest)>;

    // The bytes of answers and notifications one session may have queued for sending. Eight
    // 512 KiB frames fit, and so do ten notifications of a 400 KB state: a subscriber that
    // reads a little late survives a burst of updates.
    static constexpr std::size_t queue_limit_bytes = 4 << 20;
    // The longest message a client may send whole; a longer request comes as chunks.
    static constexpr std::size_t max_message_bytes = freenet_api::max_unchunked_bytes;
    // How long the writer has, once a close is asked for, to send what is queued and the close
    // frame to a client that may read nothing.
    static constexpr std::chrono::seconds close_grace{30};

    // `meter` is the connection's, which its opening handshake was held on.
    Session(WebSocket socket, std::uint64_t id, Handshake handshake, SessionSettings settings,
            metered_transport::Meter meter);

    std::uint64_t id() const { return m_id; }
    const Handshake& handshake() const { return m_handshake; }
    // "client connection N" or "peer link from P", for the log.
    std::string name() const;

    // Reads, writes, pings and drops expired partial streams until one of them ends; then
    // nothing more is sent and nothing is held.
    boost::asio::awaitable<void> run(RequestHandler handle);

    // Queues the answers to one of this session's requests, in order, waiting while the queue
    // has no room for them.
    boost::asio::awaitable<void> answer(std::vector<freenet_api::HostResult> answers);
    boost::asio::awaitable<void> answer(freenet_api::HostResult answer);
    // Queues a notification without waiting, or closes a session whose queue has no room for it.
    void notify(const freenet_api::HostResult& notification);
    // Sends a close frame (with `reason`, cut to what a close frame holds, when it is not
    // empty) after what is queued; nothing more is queued or read.
    void close(std::string_view reason);
    // Closes the socket at once, drops what is queued and lets go of all it holds.
    void drop();

    // The bytes of answers and notifications queued or being written.
    std::size_t queued_bytes() const { return m_queued_bytes; }
    // Everything this session holds on its meter.
    std::size_t held_bytes() const { return m_meter.held(); }
    const metered_transport::Meter& meter() const { return m_meter; }

    void subscribe(const freenet_api::InstanceId& id) { m_subscriptions.insert(id); }
    bool subscribed(const freenet_api::InstanceId& id) const { return m_subscriptions.contains(id); }
    const std::set<freenet_api::InstanceId>& subscriptions() const { return m_subscriptions; }

private:
    struct Ping {};
    using Outgoing = std::variant<freenet_api::MessageFrames, Ping>;

    boost::asio::awaitable<void> read_loop(RequestHandler handle);
    boost::asio::awaitable<void> write_loop();
    boost::asio::awaitable<void> ping_loop();
    boost::asio::awaitable<void> expiry_loop();
    // Runs one of the loops; a fault in it drops the session, which ends the others.
    boost::asio::awaitable<void> until_fault(boost::asio::awaitable<void> loop);
    // Reads the next message into m_message, its storage held before it grows; false when
    // reading ends.
    boost::asio::awaitable<bool> read_message();
    // Waits while the queue is at its bound; false once nothing more is to be read.
    boost::asio::awaitable<bool> room_to_read();

    // Queues `answer` at once if the queue has room for it and the node's budget too.
    bool queue_now(const freenet_api::HostResult& answer);
    // The messages of `answer`, or of one failure answer when it cannot be framed.
    freenet_api::MessageFrames frames_of(const freenet_api::HostResult& answer);
    // An empty queue takes anything; any other, what fits within its bound.
    bool room_for(std::size_t bytes) const;
    // Counts `bytes` more in `part` and holds them on the meter; false (and the session
    // closed) when the budget has no room for them, or once the session holds nothing more.
    bool hold(std::size_t bytes, std::size_t& part);
    void let_go(std::size_t bytes, std::size_t& part);
    // The meter refused `bytes`: the session is closed.
    void refused(std::size_t bytes);
    // Counts for the incoming side what it holds now: the message or request in hand and the
    // partial streams.
    bool recount_incoming();
    // Lets go of everything counted; from then on nothing more is.
    void let_go_of_all();

    WebSocket m_ws;
    async_support::AsyncQueue<Outgoing> m_out;  // bounded by the counts below, not by itself
    async_support::Doorbell m_room;             // rung as the queue empties, closed with it
    std::optional<std::string> m_close_reason;  // set once a close is asked for
    freenet_api::MessageFramer m_framer;
    freenet_api::StreamReassembler m_reassembler;
    std::set<freenet_api::InstanceId> m_subscriptions;
    metered_transport::Meter m_meter;
    metered_transport::MeteredStorage m_message;  // the message being read, on m_meter
    std::size_t m_queued_bytes = 0;               // answers and notifications queued or being written
    std::size_t m_waiting_bytes = 0;              // answers waiting for room in the queue
    std::size_t m_incoming_bytes = 0;             // counted for the incoming side
    std::size_t m_in_hand_bytes = 0;              // the request being handled
    bool m_let_go = false;                        // nothing is counted any more
    const std::uint64_t m_id;
    const Handshake m_handshake;
    const SessionSettings m_settings;
};

}  // namespace localnode
