#include "session.h"

#include "log.h"
#include "request_reader.h"

#include <async_support/completion.h>
#include <async_support/react_to_fault.h>
#include <freenet_api/codec.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <kestrune/utf8.h>

#include <exception>
#include <span>

namespace localnode {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using asio::awaitable;
using async_support::use_awaitable_with_error_code;
using freenet_api::ErrorKind;
using freenet_api::HostResult;

namespace {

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

// The longest start of `text` that a close frame holds, cut between UTF-8 sequences (a
// request's texts are valid UTF-8; anything that is not ends the cut).
std::string close_reason_of(std::string_view text)
{
    constexpr std::size_t limit = websocket::reason_string::static_capacity;
    std::size_t kept = 0;
    while (kept < text.size()) {
        const int length = kestrune::utf8_sequence_length(text.substr(kept));
        if (length < 0 || kept + static_cast<std::size_t>(length) > limit) break;
        kept += static_cast<std::size_t>(length);
    }
    return std::string(text.substr(0, kept));
}

std::string text_of(const std::exception_ptr& fault)
{
    try {
        std::rethrow_exception(fault);
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "an unknown fault";
    }
}

}  // namespace

std::size_t Session::OutgoingBytes::operator()(const Outgoing& outgoing) const
{
    const auto* message = std::get_if<freenet_api::Bytes>(&outgoing);
    return message ? message->size() : 0;
}

Session::Session(WebSocket socket, std::uint64_t id, Handshake handshake, std::chrono::milliseconds ping_interval)
    : m_ws(std::move(socket)),
      m_out(queue_limit_bytes),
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
    co_await (until_fault(read_loop(std::move(handle))) || until_fault(write_loop()) || until_fault(ping_loop()));
    m_out.close();
}

// A loop that throws would otherwise end alone: the operators wait for one that returns, and
// the session would hang with its socket open and its clean-up never run.
awaitable<void> Session::until_fault(awaitable<void> loop)
{
    return async_support::react_to_fault(std::move(loop), [this](std::exception_ptr fault) -> awaitable<void> {
        log_line(name() + " ended on a fault: " + text_of(fault), LogLevel::error);
        drop();
        co_return;
    });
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
    log_line(name() + " reads nothing and its queue is full - closing it", LogLevel::warn);
    drop();
}

void Session::close(std::string_view reason)
{
    if (m_out.closed()) return;
    m_close_reason = close_reason_of(reason);
    m_out.close();
}

void Session::drop()
{
    m_out.close();
    m_out.clear();
    beast::error_code ignored;
    beast::get_lowest_layer(m_ws).socket().close(ignored);
}

awaitable<void> Session::write_loop()
{
    for (;;) {
        auto next = co_await m_out.pop();
        if (!next) break;
        if (auto* message = std::get_if<freenet_api::Bytes>(&*next)) {
            m_ws.binary(true);
            auto [ec, n] = co_await m_ws.async_write(asio::buffer(*message), use_awaitable_with_error_code);
            if (ec) co_return;
        } else {
            auto [ec] = co_await m_ws.async_ping({}, use_awaitable_with_error_code);
            if (ec) co_return;
        }
    }
    if (!m_close_reason) co_return;  // dropped, or the session ends
    websocket::close_reason reason;
    if (!m_close_reason->empty()) reason = websocket::close_reason(websocket::close_code::normal, *m_close_reason);
    co_await m_ws.async_close(reason, use_awaitable_with_error_code);
}

awaitable<void> Session::ping_loop()
{
    asio::steady_timer timer(m_ws.get_executor());
    for (;;) {
        timer.expires_after(m_ping_interval);
        auto [ec] = co_await timer.async_wait(use_awaitable_with_error_code);
        if (ec) co_return;
        // A queue that holds messages is busy being written, or waits for a client that reads
        // nothing: this ping can wait for the next round. (A closed queue takes none.)
        if (m_out.empty()) m_out.try_push(Ping{});
    }
}

awaitable<void> Session::read_loop(RequestHandler handle)
{
    for (;;) {
        beast::flat_buffer buffer;
        auto [ec, size] = co_await m_ws.async_read(buffer, use_awaitable_with_error_code);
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
        if (m_close_reason) break;
    }
    // A close was asked for: nothing more is read, and the writer has a while to send what is
    // queued and the close frame; its end ends this wait.
    asio::steady_timer grace(m_ws.get_executor());
    grace.expires_after(close_grace);
    co_await grace.async_wait(use_awaitable_with_error_code);
}

}  // namespace localnode
