// One client or peer connection after its WebSocket upgrade: the outgoing queue and the one
// writer that empties it, the pings, and the reading and reassembly of requests, each whole
// request handed to the caller's handler.
//
// The outgoing queue is bounded in bytes, answers and notifications alike. An answer waits for
// room, so a client that reads nothing stops being read; a notification never waits, and a
// session whose queue has no room for one is closed, since a subscriber that reads nothing
// would otherwise grow it for ever. A close is a flag the writer acts on once the queue is
// drained, not one more message beyond the bound; once it is asked for, nothing more is read.
// A fault (an exception) in the reading, the writing or the pings ends all three.
//
// Network executor only.
#pragma once

#include "handshake.h"

#include <async_support/async_queue.h>
#include <freenet_api/chunking.h>
#include <freenet_api/messages.h>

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

namespace localnode {

class Session {
public:
    using WebSocket = boost::beast::websocket::stream<boost::beast::tcp_stream>;
    // Handles one whole request; false ends the connection.
    using RequestHandler = std::function<boost::asio::awaitable<bool>(Session&, freenet_api::ClientRequest)>;

    // The bytes of messages one session may have queued for sending. The largest message is a
    // 512 KiB chunk or frame, so eight of those fit, and so do ten notifications of a 400 KB
    // state: a subscriber that reads a little late survives a burst of updates, while a
    // client that reads nothing holds at most this much (and what the kernel's socket buffers
    // take) however much it asks for.
    static constexpr std::size_t queue_limit_bytes = 4 << 20;
    // How long the writer has, once a close is asked for, to send what is queued and the close
    // frame to a client that may read nothing.
    static constexpr std::chrono::seconds close_grace{30};

    Session(WebSocket socket, std::uint64_t id, Handshake handshake, std::chrono::milliseconds ping_interval);

    std::uint64_t id() const { return m_id; }
    const Handshake& handshake() const { return m_handshake; }
    // "client connection N" or "peer link from P", for the log.
    std::string name() const;

    // Reads, writes and pings until one of them ends; then nothing more is sent.
    boost::asio::awaitable<void> run(RequestHandler handle);

    // Queues an answer to one of this session's requests, waiting while the queue is full.
    boost::asio::awaitable<void> answer(freenet_api::HostResult answer);
    // Queues a notification without waiting, or closes a session whose queue is full.
    void notify(const freenet_api::HostResult& notification);
    // Sends a close frame (with `reason`, cut to what a close frame holds, when it is not
    // empty) after what is queued; nothing more is queued or read.
    void close(std::string_view reason);
    // Closes the socket at once and drops what is queued.
    void drop();
    // The bytes of the messages queued and not yet being written.
    std::size_t queued_bytes() const { return m_out.weight(); }

    void subscribe(const freenet_api::InstanceId& id) { m_subscriptions.insert(id); }
    bool subscribed(const freenet_api::InstanceId& id) const { return m_subscriptions.contains(id); }
    const std::set<freenet_api::InstanceId>& subscriptions() const { return m_subscriptions; }

private:
    struct Ping {};
    using Outgoing = std::variant<freenet_api::Bytes, Ping>;
    // A message weighs its bytes; a ping, queued only into an empty queue, nothing.
    struct OutgoingBytes {
        std::size_t operator()(const Outgoing& outgoing) const;
    };

    boost::asio::awaitable<void> read_loop(RequestHandler handle);
    boost::asio::awaitable<void> write_loop();
    boost::asio::awaitable<void> ping_loop();
    // Runs one of the three loops; a fault in it drops the session, which ends the others.
    boost::asio::awaitable<void> until_fault(boost::asio::awaitable<void> loop);
    // Queues the messages of an answer without waiting; false when the queue had no room.
    bool queue_now(const freenet_api::HostResult& answer);

    WebSocket m_ws;
    async_support::AsyncQueue<Outgoing, OutgoingBytes> m_out;
    std::optional<std::string> m_close_reason;  // set once a close is asked for
    freenet_api::MessageFramer m_framer;
    freenet_api::StreamReassembler m_reassembler;
    std::set<freenet_api::InstanceId> m_subscriptions;
    const std::uint64_t m_id;
    const Handshake m_handshake;
    const std::chrono::milliseconds m_ping_interval;
};

}  // namespace localnode
