// Writes that a client must take in time. A client that reads nothing of what it is sent would
// otherwise keep its connection, and everything queued for it, for as long as it likes: each
// message has a time limit to be written, from a few seconds for the start of it plus a
// second for every MiB, after which its connection is closed.
#pragma once

#include <async_support/completion.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include <chrono>
#include <cstddef>
#include <memory>

namespace metered_transport {

// How long a client has to start taking a message, and how many bytes a second it must take
// at least after that.
inline constexpr std::chrono::seconds write_start_time_limit{10};
inline constexpr std::size_t least_bytes_per_second = 1 << 20;

// The time limit for writing a message of `bytes`.
inline std::chrono::milliseconds write_time_limit(std::size_t bytes)
{
    return write_start_time_limit + std::chrono::milliseconds(bytes / (least_bytes_per_second / 1000));
}

inline void close_socket(boost::asio::ip::tcp::socket& socket)
{
    boost::system::error_code ignored;
    socket.close(ignored);
}
inline void close_socket(boost::beast::tcp_stream& stream)
{
    boost::system::error_code ignored;
    stream.socket().close(ignored);
}

// Closes the socket of a WebSocket stream once `limit` has passed, unless it went first: held
// around one write (or ping) on the stream's executor, which serialises it with the rest of
// the connection; the stream outlives it.
class WriteDeadline {
public:
    template <class WebSocketStream>
    WriteDeadline(WebSocketStream& stream, std::chrono::milliseconds limit)
        : m_timer(stream.get_executor(), limit), m_written(std::make_shared<bool>(false))
    {
        // The handler may run after the write has completed and this deadline has gone, but
        // before anything else of the connection: it closes nothing then.
        m_timer.async_wait([written = m_written, &stream](boost::system::error_code ec) {
            if (ec || *written) return;
            close_socket(boost::beast::get_lowest_layer(stream));
        });
    }
    ~WriteDeadline()
    {
        *m_written = true;
        m_timer.cancel();
    }
    WriteDeadline(const WriteDeadline&) = delete;
    WriteDeadline& operator=(const WriteDeadline&) = delete;

private:
    boost::asio::steady_timer m_timer;
    std::shared_ptr<bool> m_written;
};

// Writes one message of the stream's kind (text or binary) within the time limit for its size,
// and a ping within that of an empty message: the error of the write, or of its connection
// closed when it was not taken in time. The stream outlives the write.
template <class WebSocketStream>
boost::asio::awaitable<boost::system::error_code> write_message(WebSocketStream& stream,
                                                                boost::asio::const_buffer message)
{
    const WriteDeadline deadline(stream, write_time_limit(message.size()));
    auto [ec, written] = co_await stream.async_write(message, async_support::use_awaitable_with_error_code);
    co_return ec;
}
template <class WebSocketStream>
boost::asio::awaitable<boost::system::error_code> write_ping(WebSocketStream& stream)
{
    const WriteDeadline deadline(stream, write_time_limit(0));
    auto [ec] = co_await stream.async_ping({}, async_support::use_awaitable_with_error_code);
    co_return ec;
}

}  // namespace metered_transport
