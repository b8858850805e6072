// Reading a WebSocket message through a meter: each read takes at most a piece of the message,
// and the piece is held on the connection's meter before it is read; what did not arrive is let
// go at once, what arrived stays held until its reader lets go of it. A meter that refuses ends
// the read with no_buffer_space, and the connection is closed by its owner.
#pragma once

#include <async_support/completion.h>
#include <metered_transport/meter.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include <array>
#include <cstddef>
#include <tuple>

namespace metered_transport {

// How much of a message one read takes at most, so that what arrives is held as it comes
// rather than once a whole message is in; the first read of a message, which waits for it to
// begin, takes less, so that a connection waiting for its next message holds little.
inline constexpr std::size_t read_piece_bytes = 64 * 1024;
inline constexpr std::size_t message_start_bytes = 1024;

// What the next read into `buffer`, the message read so far, takes at most.
inline std::size_t next_piece_bytes(const boost::beast::flat_buffer& buffer)
{
    return buffer.size() == 0 ? message_start_bytes : read_piece_bytes;
}

// Reads the next bytes of the current message of `stream` onto the end of `buffer`, holding
// them on `meter`: the error, and how many arrived (all held).
template <class WebSocketStream>
boost::asio::awaitable<std::tuple<boost::system::error_code, std::size_t>> read_some(WebSocketStream& stream,
                                                                                     boost::beast::flat_buffer& buffer,
                                                                                     Meter& meter)
{
    const std::size_t piece = next_piece_bytes(buffer);
    if (!meter.hold(piece, buffer.size() + piece)) {
        co_return std::tuple{boost::system::error_code(boost::asio::error::no_buffer_space), std::size_t{0}};
    }
    auto [ec, size] = co_await stream.async_read_some(buffer, piece, async_support::use_awaitable_with_error_code);
    meter.let_go(piece - size);
    co_return std::tuple{ec, size};
}

// A small buffer of a connection's own, held on its meter for as long as it lives: where the
// start of each message is read, as the WebSocket layer reads frame headers into one of its own.
template <std::size_t Bytes>
class HeldBuffer {
public:
    explicit HeldBuffer(Meter& meter) : m_held(meter, Bytes) {}
    // False when the meter had no room for the buffer: nothing is read into it then.
    explicit operator bool() const { return static_cast<bool>(m_held); }

    std::array<char, Bytes> bytes{};
    std::size_t size = 0;  // of the last read

private:
    Charge m_held;
};

// Reads the next bytes of the current message of `stream` into `buffer`, replacing what it held.
template <class WebSocketStream, std::size_t Bytes>
boost::asio::awaitable<std::tuple<boost::system::error_code, std::size_t>> read_some(WebSocketStream& stream,
                                                                                     HeldBuffer<Bytes>& buffer)
{
    buffer.size = 0;
    if (!buffer) co_return std::tuple{boost::system::error_code(boost::asio::error::no_buffer_space), std::size_t{0}};
    auto [ec, size] = co_await stream.async_read_some(boost::asio::buffer(buffer.bytes),
                                                      async_support::use_awaitable_with_error_code);
    buffer.size = size;
    co_return std::tuple{ec, size};
}

}  // namespace metered_transport
