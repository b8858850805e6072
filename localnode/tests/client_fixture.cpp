/*
 * Drives a WebSocket client for tests: each operation is a coroutine run on the network executor,
 * while the calling test waits for its result in run_sync(). read_answer() builds on read(),
 * decoding each message and joining chunks until one whole answer is there. The two stream joiners
 * are members, so chunks of a stream left incomplete by one call still count in the next.
 */
#include "client_fixture.h"

#include <async_support/completion.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket.hpp>

namespace localnode::testing {

namespace {

using async_support::use_awaitable_with_error_code;
using WebSocket = boost::beast::websocket::stream<boost::beast::tcp_stream>;

boost::asio::awaitable<boost::beast::error_code> connect_to(WebSocket& ws, std::uint16_t port)
{
    const boost::asio::ip::tcp::endpoint node(boost::asio::ip::make_address("127.0.0.1"), port);
    auto [connect_ec] = co_await boost::beast::get_lowest_layer(ws).async_connect(node, use_awaitable_with_error_code);
    if (connect_ec) co_return connect_ec;
    auto [handshake_ec] = co_await ws.async_handshake("127.0.0.1", "/v1/contract/command?encodingProtocol=native",
                                                      use_awaitable_with_error_code);
    co_return handshake_ec;
}

// The message is taken by value so that the coroutine owns the bytes its write buffer points at
// until the write ends.
boost::asio::awaitable<boost::beast::error_code> write_to(WebSocket& ws, Bytes message)
{
    ws.binary(true);
    auto [ec, n] = co_await ws.async_write(boost::asio::buffer(message), use_awaitable_with_error_code);
    co_return ec;
}

boost::asio::awaitable<RawClient::Read> read_from(WebSocket& ws, std::chrono::seconds limit)
{
    // The deadline sits on the TCP stream below the WebSocket. When it passes, that stream closes
    // the socket, so a read that timed out also ends the connection.
    boost::beast::get_lowest_layer(ws).expires_after(limit);
    boost::beast::flat_buffer buffer;
    auto [ec, size] = co_await ws.async_read(buffer, use_awaitable_with_error_code);
    // Lifts the deadline, which would otherwise still apply to a later write.
    boost::beast::get_lowest_layer(ws).expires_never();
    RawClient::Read read{ec, {}, std::string(ws.reason().reason.data(), ws.reason().reason.size())};
    const auto* data = static_cast<const std::uint8_t*>(buffer.cdata().data());
    read.message.assign(data, data + buffer.cdata().size());
    co_return read;
}

}  // namespace

// Defined here to keep the WebSocket headers out of the fixture's header; the constructor and
// destructor need the complete type, so they are defined below it.
struct RawClient::Socket {
    explicit Socket(BackgroundIo& io) : ws(io.executor()) {}
    WebSocket ws;
};

RawClient::RawClient(BackgroundIo& io, std::uint16_t port) : m_io(io)
{
    m_socket = std::make_unique<Socket>(io);
    const boost::beast::error_code ec = run_sync(m_io, connect_to(m_socket->ws, port));
    EXPECT_FALSE(ec) << ec.message();
}

RawClient::~RawClient()
{
    // The socket belongs to the network thread: it is closed there.
    run_sync(m_io, [this]() -> boost::asio::awaitable<void> {
        m_socket.reset();
        co_return;
    }());
}

void RawClient::send(const freenet_api::ClientRequest& request)
{
    const boost::beast::error_code ec = try_send(request);
    ASSERT_FALSE(ec) << ec.message();
}

boost::beast::error_code RawClient::try_send(const freenet_api::ClientRequest& request)
{
    return run_sync(m_io, write_to(m_socket->ws, freenet_api::encode_request(request)));
}

RawClient::Read RawClient::read(std::chrono::seconds limit) { return run_sync(m_io, read_from(m_socket->ws, limit)); }

std::optional<freenet_api::HostResult> RawClient::read_answer(std::chrono::seconds limit)
{
    // `limit` applies to each message, not to the whole answer: with 30 seconds, a header and
    // three chunks may take up to 120.
    for (;;) {
        auto next = read(limit);
        EXPECT_FALSE(next.ec) << next.ec.message();
        if (next.ec) return std::nullopt;
        auto answer = freenet_api::decode_answer(next.message);
        EXPECT_TRUE(answer) << answer.error().message();
        if (!answer) return std::nullopt;
        const auto* response = std::get_if<freenet_api::HostResponse>(&*answer);
        if (const auto* header = response ? std::get_if<freenet_api::StreamHeader>(response) : nullptr) {
            // A header only announces the chunks to come, so the loop reads on.
            EXPECT_TRUE(m_announced.announce(*header));
            continue;
        }
        const auto* chunk = response ? std::get_if<freenet_api::StreamChunk>(response) : nullptr;
        if (!chunk) return answer.value();
        // An empty result means that the stream still lacks chunks; a filled one holds either the
        // joined bytes or the error that ended the joining.
        auto joined = m_announced.follows(chunk->stream_id) ? m_announced.add(*chunk) : unannounced(*chunk);
        if (!joined) continue;
        EXPECT_TRUE(*joined) << joined->error().message();
        if (!*joined) return std::nullopt;
        // The joined bytes are themselves an encoded answer and need a second decoding.
        auto whole = freenet_api::decode_answer(joined->value());
        EXPECT_TRUE(whole) << whole.error().message();
        if (!whole) return std::nullopt;
        return whole.value();
    }
}

// Turns a result holding an optional into an optional holding a result, the shape read_answer()
// also gets from announced streams.
std::optional<kestrune::Result<Bytes>> RawClient::unannounced(const freenet_api::StreamChunk& chunk)
{
    auto joined = m_unannounced.add(chunk, freenet_api::StreamReassembler::Clock::now());
    if (!joined) return kestrune::Result<Bytes>(joined.error());
    if (!*joined) return std::nullopt;
    return kestrune::Result<Bytes>(std::move(**joined));
}

}  // namespace localnode::testing
