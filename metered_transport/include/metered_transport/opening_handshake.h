// A server connection's opening handshake: from accept until the WebSocket upgrade is written,
// the connection has a deadline, its opening request is read into a buffer of a fixed size
// (an upgrade has no body: a request that announces one is refused), and the accept gate may
// shed it by closing its socket. The buffer and the request parsed from it are held on the
// connection's meter while the handshake lasts. Whoever answers a request that it refuses does
// so within the same deadline.
#pragma once

#include <async_support/completion.h>
#include <metered_transport/accept_gate.h>
#include <metered_transport/meter.h>

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>

#include <chrono>
#include <cstddef>

namespace metered_transport {

// How long a connection has to complete its opening handshake.
inline constexpr std::chrono::seconds handshake_deadline{10};
// The longest opening request, its header fields included.
inline constexpr std::size_t max_opening_request_bytes = 8 * 1024;
// What a handshake holds on its meter: the buffer, and the request (or the answer to it, on
// the side that opened the connection) parsed out of it.
inline constexpr std::size_t opening_handshake_bytes = 2 * max_opening_request_bytes;

using OpeningRequest = boost::beast::http::request<boost::beast::http::empty_body>;

// Lives on the connection's executor, beside the stream it watches, while the opening request
// is read and answered; `stream`, `slot` and `meter` outlive it. The stream's deadline stays until its
// owner lifts it (expires_never) to hand the socket on; the WebSocket upgrade written then
// keeps to the same deadline, and once it is written the slot hears handshake_done.
class OpeningHandshake {
public:
    OpeningHandshake(boost::beast::tcp_stream& stream, AcceptGate::Slot& slot, Meter& meter)
        : m_stream(stream), m_slot(slot), m_held(meter, opening_handshake_bytes)
    {
        m_stream.expires_after(handshake_deadline);
        m_slot.on_shed([&stream] {
            boost::system::error_code ignored;
            stream.socket().close(ignored);
        });
        m_parser.header_limit(static_cast<std::uint32_t>(max_opening_request_bytes));
        m_parser.body_limit(0);
    }
    ~OpeningHandshake() { m_slot.on_shed(nullptr); }
    OpeningHandshake(const OpeningHandshake&) = delete;
    OpeningHandshake& operator=(const OpeningHandshake&) = delete;

    // Reads the opening request: an error when the meter had no room for it, the connection
    // ended, failed, was shed, passed its deadline, sent more than the longest request or
    // announced a body.
    boost::asio::awaitable<boost::system::error_code> read()
    {
        if (!m_held) co_return boost::asio::error::no_buffer_space;
        auto [ec, size] = co_await boost::beast::http::async_read(m_stream, m_buffer, m_parser,
                                                                  async_support::use_awaitable_with_error_code);
        co_return ec;
    }
    const OpeningRequest& request() const { return m_parser.get(); }

private:
    boost::beast::tcp_stream& m_stream;
    AcceptGate::Slot& m_slot;
    Charge m_held;
    boost::beast::flat_buffer m_buffer{max_opening_request_bytes};
    boost::beast::http::request_parser<boost::beast::http::empty_body> m_parser;
};

}  // namespace metered_transport
