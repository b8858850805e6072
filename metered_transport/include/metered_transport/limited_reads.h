// A stream whose reads stop at an allowance while one is set: under a client's WebSocket, what
// the other side's answer to the opening handshake may bring in. The WebSocket layer reads that
// answer itself, with a body of up to 8 MB, for as long as the handshake's time limit allows;
// under an allowance, a read once it is spent fails with message_size instead, so what the
// handshake holds stays within what its connection's meter holds for it. Without an allowance
// every read goes through as it is.
#pragma once

#include <boost/asio/compose.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/buffers_prefix.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/websocket/teardown.hpp>

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <optional>
#include <type_traits>
#include <utility>

namespace metered_transport {

template <class NextLayer>
class LimitedReads {
public:
    using executor_type = typename NextLayer::executor_type;

    template <class... Arguments>
    requires std::constructible_from<NextLayer, Arguments...>
    explicit LimitedReads(Arguments&&... arguments) : m_next(std::forward<Arguments>(arguments)...) {}

    // From now on, reads bring in at most `bytes` more in all.
    void limit_reads(std::size_t bytes) { m_allowance = bytes; }
    // From now on, reads go through as they are.
    void unlimit_reads() { m_allowance.reset(); }

    NextLayer& next_layer() { return m_next; }
    const NextLayer& next_layer() const { return m_next; }
    executor_type get_executor() noexcept { return m_next.get_executor(); }

    template <class MutableBuffers, class Token>
    auto async_read_some(const MutableBuffers& buffers, Token&& token)
    {
        if (!m_allowance) return m_next.async_read_some(buffers, std::forward<Token>(token));
        return boost::asio::async_compose<Token, void(boost::system::error_code, std::size_t)>(
            ReadSome<MutableBuffers>{*this, buffers}, token, m_next);
    }

    template <class ConstBuffers, class Token>
    auto async_write_some(const ConstBuffers& buffers, Token&& token)
    {
        return m_next.async_write_some(buffers, std::forward<Token>(token));
    }

private:
    // A read of at most what is left of the allowance; once it is spent, one that fails (its
    // completion posted, as a read's always is).
    template <class MutableBuffers>
    struct ReadSome {
        LimitedReads& stream;
        MutableBuffers buffers;
        bool refused = false;

        template <class Self>
        void operator()(Self& self)
        {
            if (refused) {
                self.complete(boost::asio::error::message_size, 0);
                return;
            }
            const auto& allowance = stream.m_allowance;
            if (allowance && *allowance == 0 && boost::beast::buffer_bytes(buffers) > 0) {
                refused = true;
                boost::asio::post(stream.get_executor(), std::move(self));
                return;
            }
            stream.m_next.async_read_some(prefix(*allowance), std::move(self));
        }
        // The first `bytes` of the buffers. (A view of a single buffer is not a sequence the
        // stream underneath can take a view of again.)
        auto prefix(std::size_t bytes) const
        {
            if constexpr (std::is_convertible_v<MutableBuffers, boost::asio::mutable_buffer>) {
                const boost::asio::mutable_buffer whole(buffers);
                return boost::asio::mutable_buffer(whole.data(), std::min(whole.size(), bytes));
            } else {
                return boost::beast::buffers_prefix(bytes, buffers);
            }
        }
        template <class Self>
        void operator()(Self& self, boost::system::error_code ec, std::size_t size)
        {
            if (auto& allowance = stream.m_allowance) *allowance -= std::min(*allowance, size);
            self.complete(ec, size);
        }
    };

    NextLayer m_next;
    std::optional<std::size_t> m_allowance;
};

// The WebSocket layer's closing of the connection, as that of the stream underneath.
template <class NextLayer>
void teardown(boost::beast::role_type role, LimitedReads<NextLayer>& stream, boost::system::error_code& ec)
{
    using boost::beast::websocket::teardown;
    teardown(role, stream.next_layer(), ec);
}

template <class NextLayer, class TeardownHandler>
void async_teardown(boost::beast::role_type role, LimitedReads<NextLayer>& stream, TeardownHandler&& handler)
{
    using boost::beast::websocket::async_teardown;
    async_teardown(role, stream.next_layer(), std::forward<TeardownHandler>(handler));
}

}  // namespace metered_transport
