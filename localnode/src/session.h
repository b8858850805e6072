// One client or peer connection after its WebSocket upgrade: the outgoing queue and the one
// writer that empties it, the pings, and the reading and reassembly of requests, each whole
// request handed to the caller's handler.
//
// The outgoing queue is bounded. An answer waits for room, so a client that reads nothing
// stops being read; a notification never waits, and a session whose queue is full when one
// comes is closed, since a subscriber that reads nothing would otherwise grow it for ever.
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
#include <set>
#include <string>
#include <variant>

namespace localnode {

class Session {
public:
    using WebSocket = boost::beast::websocket::stream<boost::beast::tcp_stream>;
    // Handles one whole request; false ends the connection.
    using RequestHandler = std::function<boost::asio::awaitable<bool>(Session&, freenet_api::ClientRequest)>;

    static constexpr std::size_t k_queue_capacity = 1 << 16;  // messages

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
    // Queues a close frame (with `reason` when it is not empty) after what is queued.
    void close(std::string reason);
    // Closes the socket at once.
    void drop();

    void subscribe(const freenet_api::InstanceId& id) { m_subscriptions.insert(id); }
    bool subscribed(const freenet_api::InstanceId& id) const { return m_subscriptions.contains(id); }
    const std::set<freenet_api::InstanceId>& subscriptions() const { return m_subscriptions; }

private:
    struct Ping {};
    struct Close {
        std::string reason;
    };
    using Outgoing = std::variant<freenet_api::Bytes, Ping, Close>;

    boost::asio::awaitable<void> read_loop(RequestHandler handle);
    boost::asio::awaitable<void> write_loop();
    boost::asio::awaitable<void> ping_loop();
    // Queues the messages of an answer without waiting; false when the queue had no room.
    bool queue_now(const freenet_api::HostResult& answer);

    WebSocket m_ws;
    async_support::AsyncQueue<Outgoing> m_out;
    freenet_api::MessageFramer m_framer;
    freenet_api::StreamReassembler m_reassembler;
    std::set<freenet_api::InstanceId> m_subscriptions;
    const std::uint64_t m_id;
    const Handshake m_handshake;
    const std::chrono::milliseconds m_ping_interval;
};

}  // namespace localnode
