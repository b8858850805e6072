// One WebSocket to a Freenet node and the handler task that alone reads and writes it.
//
// Callers hand whole requests to `send` and take whole answers from `receive`, in arrival
// order; long messages are chunked and reassembled underneath, pings answered with pongs.
// The node's answers carry no request number, so users that need to pair answers with
// requests hold a lock of their own over the link for the whole exchange.
//
// A link ends when the node closes the socket, a read or write fails, an answer cannot be
// decoded, a stream breaks the chunk rules or announces more than the longest answer (64 MiB),
// a request is too long, or the link is discarded. Answers wait in a queue weighed in bytes
// (a longest answer, or many short ones); while it is full the link reads nothing more.
// Requests wait in one weighed the same way, a send waiting while it is full. Everything the
// link reads is held on its meter before it is read, until it is taken or dropped, and every
// request from its send until it is written, against a process-wide budget: a link that would
// go beyond it ends with a failure. The node's answer to the opening request is read into a
// bounded buffer, held on the meter too.
// An end for a failure leaves one failure answer describing it in the queue; after that every
// send and receive fails. A link is never reopened.
//
// Thread-safe: send, receive and discard may be called from any thread (receive by one
// caller at a time).
#pragma once

#include <freenet_api/messages.h>
#include <kestrune/result.h>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <memory>
#include <string>

namespace metered_transport {
class ByteBudget;
}

namespace freenet_api {

struct NodeLinkOptions {
    // Bound on the TCP connect plus the opening handshake, and on the closing handshake.
    std::chrono::milliseconds handshake_timeout{10000};
    // How long a stream of chunks may take from its first part to its last; an unfinished one
    // is then dropped.
    std::chrono::milliseconds partial_stream_lifetime{60000};
    // What the link's handshake, reads, partial streams, queued answers and requests are held
    // on; nothing: the budget that the process's links without one of their own share (256 MiB).
    std::shared_ptr<metered_transport::ByteBudget> budget;
};

class NodeLink {
public:
    // Opens a WebSocket to `url` (ws://host:port/path?query) with the standard opening
    // handshake and starts the handler on it. The error is the WebSocket failure's text.
    static boost::asio::awaitable<kestrune::Result<std::unique_ptr<NodeLink>>> connect(
        boost::asio::any_io_executor executor, std::string url, NodeLinkOptions options = {});

    // Discards the link.
    ~NodeLink();
    NodeLink(const NodeLink&) = delete;
    NodeLink& operator=(const NodeLink&) = delete;

    // Queues a request for the handler. Fails only once the link has ended, with
    // "unhandled error: client error: comm channel between client/host closed".
    boost::asio::awaitable<kestrune::Result<void>> send(ClientRequest request);

    // The next whole answer. A link failure arrives as a failure answer: kind 2 when the node
    // closed the socket, kind 6 naming the cause for any other failure, kind 0 on an ended
    // link. Abandoning the wait (cancellation) loses no answer.
    boost::asio::awaitable<HostResult> receive();

    // Ends the link: the socket is closed with a close frame that carries no status code.
    void discard();

    // True once the handler has ended.
    bool ended() const;

    struct State;

private:
    explicit NodeLink(std::shared_ptr<State> state);

    std::shared_ptr<State> m_state;
};

}  // namespace freenet_api
