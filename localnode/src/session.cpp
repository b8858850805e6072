#include "session.h"

#include "log.h"
#include "request_reader.h"

#include <freenet_api/codec.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include <span>

namespace localnode {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using asio::awaitable;
using freenet_api::ErrorKind;
using freenet_api::HostResult;

namespace {

constexpr auto k_use = asio::as_tuple(asio::use_awaitable);

HostResult deserialization_failure(std::string cause)
{
    return ErrorKind::with_cause(ErrorKind::Tag::deserialization, std::move(cause));
}

// The messages that carry `answer`, or one failure answer when it cannot be framed.
std::vector<freenet_api::Bytes> messages_of(freenet_api::MessageFramer& framer, const HostResult& answer)
{
    auto messages = framer.frame_answer(answer);
    if (messages) return std::move(messages).value();
    return {freenet_api::encode_answer(
        ErrorKind::with_cause(ErrorKind::Tag::unhandled, "answer not sent: " + messages.error().message()))};
}

}  // namespace

Session::Session(WebSocket socket, std::uint64_t id, Handshake handshake, std::chrono::milliseconds ping_interval)
    : m_ws(std::move(socket)),
      m_out(k_queue_capacity),
      m_id(id),
      m_handshake(std::move(handshake)),
      m_ping_interval(ping_interval)
{
}

std::string Session::name() const
{
    return m_handshake.peer_link ? "peer link from " + m_handshake.peer_id
                                 : "client connection " + std::to_string(m_id);
}

awaitable<void> Session::run(RequestHandler handle)
{
    using namespace asio::experimental::awaitable_operators;
    co_await (read_loop(std::move(handle)) || write_loop() || ping_loop());
    m_out.close();
}

awaitable<void> Session::answer(HostResult answer)
{
    for (auto& message : messages_of(m_framer, answer)) {
        const bool queued = co_await m_out.push(Outgoing{std::move(message)});
        if (!queued) co_return;
    }
}

bool Session::queue_now(const HostResult& answer)
{
    for (auto& message : messages_of(m_framer, answer)) {
        if (!m_out.try_push(Outgoing{std::move(message)})) return false;
    }
    return true;
}

void Session::notify(const HostResult& notification)
{
    if (queue_now(notification) || m_out.closed()) return;
    log_line(name() + " reads nothing and its queue is full - closing it");
    drop();
}

void Session::close(std::string reason) { m_out.push_unbounded(Close{std::move(reason)}); }

void Session::drop()
{
    m_out.close();
    beast::error_code ignored;
    beast::get_lowest_layer(m_ws).socket().close(ignored);
}

awaitable<void> Session::write_loop()
{
    for (;;) {
        auto next = co_await m_out.pop();
        if (!next) co_return;
        if (auto* message = std::get_if<freenet_api::Bytes>(&*next)) {
            m_ws.binary(true);
            auto [ec, n] = co_await m_ws.async_write(asio::buffer(*message), k_use);
            if (ec) co_return;
        } else if (std::holds_alternative<Ping>(*next)) {
            auto [ec] = co_await m_ws.async_ping({}, k_use);
            if (ec) co_return;
        } else {
            const auto& close = std::get<Close>(*next);
            websocket::close_reason reason;
            if (!close.reason.empty()) reason = websocket::close_reason(websocket::close_code::normal, close.reason);
            co_await m_ws.async_close(reason, k_use);
            co_return;
        }
    }
}

awaitable<void> Session::ping_loop()
{
    asio::steady_timer timer(m_ws.get_executor());
    for (;;) {
        timer.expires_after(m_ping_interval);
        auto [ec] = co_await timer.async_wait(k_use);
        if (ec || m_out.closed()) co_return;
        // A full queue is busy being written: this ping can wait for the next round.
        m_out.try_push(Ping{});
    }
}

awaitable<void> Session::read_loop(RequestHandler handle)
{
    for (;;) {
        beast::flat_buffer buffer;
        auto [ec, size] = co_await m_ws.async_read(buffer, k_use);
        if (ec) co_return;
        const auto* data = static_cast<const std::uint8_t*>(buffer.cdata().data());
        const std::span<const std::uint8_t> message(data, buffer.cdata().size());
        auto read = read_request(message, m_reassembler, freenet_api::StreamReassembler::Clock::now());
        if (auto* fault = std::get_if<RequestFault>(&read)) {
            if (!fault->what.empty())
                log_line(fault->what + " on connection " + std::to_string(m_id) + ": " + fault->cause);
            HostResult failure = deserialization_failure(fault->cause);
            co_await answer(std::move(failure));
            continue;
        }
        auto* request = std::get_if<freenet_api::ClientRequest>(&read);
        if (!request) continue;
        freenet_api::ClientRequest decoded = std::move(*request);
        const bool keep_open = co_await handle(*this, std::move(decoded));
        if (!keep_open) co_return;
    }
}

}  // namespace localnode
