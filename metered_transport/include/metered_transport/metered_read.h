// Reading the start of a WebSocket message into a small buffer of a connection's own, held on
// its meter for as long as the buffer lives; a buffer the meter had no room for ends the read
// with no_buffer_space, and the connection is closed by its owner. (Whole messages are read into
// MeteredStorage.)
#pragma once

#include <async_support/completion.h>
#include <metered_transport/meter.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>

#include <array>
#include <cstddef>
#include <tuple>

namespace metered_transport {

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
