#include "ipc/transport/connection.h"

#include "ipc/dispatch/dispatch.h"
#include "ipc/protocol/json_text.h"
#include "ipc/transport/logger.h"
#include "log/log.h"

#include <async_support/completion.h>
#include <async_support/react_to_fault.h>
#include <metered_transport/metered_read.h>
#include <metered_transport/metered_resource.h>
#include <metered_transport/metered_storage.h>
#include <metered_transport/opening_handshake.h>
#include <metered_transport/write_deadline.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace kestrune_delegate::ipc {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using asio::ip::tcp;
using async_support::AsyncMutex;
using async_support::use_awaitable_with_error_code;
using namespace asio::experimental::awaitable_operators;

using Stream = websocket::stream<tcp::socket>;
using UpgradeRequest = metered_transport::OpeningRequest;

bool has_token(const UpgradeRequest& request, http::field field, std::string_view token)
{
    const auto it = request.find(field);
    return it != request.end() && http::token_list{it->value()}.exists(token);
}

// Every condition under which the WebSocket layer would answer the opening request with an
// error response of its own: such requests are closed without any response instead.
bool is_valid_upgrade(const UpgradeRequest& request)
{
    const auto key = request.find(http::field::sec_websocket_key);
    const auto version = request.find(http::field::sec_websocket_version);
    return request.version() == 11 && request.method() == http::verb::get && request.count(http::field::host) > 0 &&
           has_token(request, http::field::connection, "upgrade") &&
           has_token(request, http::field::upgrade, "websocket") && key != request.end() && !key->value().empty() &&
           key->value().size() <= 24 && version != request.end() && version->value() == "13";
}

bool origin_allowed(const UpgradeRequest& request, const ServiceSettings& settings)
{
    const auto origin = request.find(http::field::origin);
    if (origin == request.end()) return true;
    return std::any_of(settings.allowed_origins.begin(), settings.allowed_origins.end(),
                       [&](const std::string& allowed) { return beast::iequals(origin->value(), allowed); });
}

asio::awaitable<void> refuse_origin(beast::tcp_stream& stream, unsigned version)
{
    http::response<http::empty_body> response{http::status::forbidden, version};
    response.set(http::field::connection, "close");
    response.prepare_payload();
    co_await http::async_write(stream, response, use_awaitable_with_error_code);
    boost::system::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
}

// Writes one text frame while holding the connection's write lock, its bytes held on the
// connection's meter until written, and within the time a client has to take it. False when
// the connection is to end: the budget has no room for the frame, or the write failed or was
// not taken in time.
asio::awaitable<bool> send_frame(Stream& stream, AsyncMutex& write_lock, metered_transport::Meter& meter,
                                 std::string text)
{
    const metered_transport::Charge queued(meter, text.size());
    if (!queued) {
        logger.warn("the service's budget has no room for a reply - closing its connection",
                    {log::Field::number("bytes", text.size())});
        co_return false;
    }
    const auto guard = co_await write_lock.lock();
    if (!guard) co_return false;  // abandoned: the connection is ending
    co_return !co_await metered_transport::write_message(stream, asio::buffer(text));
}

// The start of every message is read into a small buffer of the connection's own, held for the
// connection's life (first_read_bytes): waiting for a message holds nothing more, and a request
// that fits there (most of the page's do) is answered however full the budget is for large
// messages.

// The message a connection reads: the whole of it in metered storage once it outgrew its
// first read, and in `start` the bytes of the last read that went there (the first one, and
// those of binary messages and of a full storage) and are not in the storage yet.
struct Incoming {
    explicit Incoming(metered_transport::Meter& meter) : start(meter), whole(meter, max_message_bytes) {}

    std::string_view text() const
    {
        return whole.capacity() > 0 ? whole.text() : std::string_view(start.bytes.data(), start.size);
    }
    void clear()
    {
        start.size = 0;
        whole.clear();
    }

    metered_transport::HeldBuffer<first_read_bytes> start;
    metered_transport::MeteredStorage whole;
};

// Reads the next message into `in`, frame by frame, so that each byte is counted before it is
// held. A binary message is read through the first-read buffer and dropped. False when the
// connection is to end: the stream ended or failed (a protocol violation, invalid UTF-8, a
// frame above 16 MiB or a message above 64 MiB), the budget cannot hold the message, or it
// was not whole `time_limit` after its first read.
asio::awaitable<bool> read_message(Stream& stream, Incoming& in, std::chrono::milliseconds time_limit)
{
    in.clear();
    // The limit of the WebSocket layer applies to the message so far plus the frame whose
    // header it reads next, so it is raised before each read to what is left of the message
    // limit, at most one frame.
    stream.read_message_max(max_frame_bytes);
    auto [first_error, first] = co_await metered_transport::read_some(stream, in.start);
    if (first_error) co_return false;
    if (stream.is_message_done()) co_return true;

    const bool text = stream.got_text();
    std::size_t received = first;
    asio::steady_timer deadline(stream.get_executor(), time_limit);
    for (;;) {
        if (text && in.start.size > 0) {
            if (!in.whole.grow_for(in.start.size, stream.read_size_hint(1))) co_return false;
            std::memcpy(in.whole.free_space(), in.start.bytes.data(), in.start.size);
            in.whole.added(in.start.size);
            in.start.size = 0;
        }
        if (stream.is_message_done()) co_return true;
        stream.read_message_max(std::min(max_message_bytes, received + max_frame_bytes));
        // Into the storage while it has room. A full one waits for the next read, into the
        // first-read buffer, to tell how long the frame under way is before it grows; at the
        // message limit that read can bring nothing but the message's end.
        const bool direct = text && in.whole.free_bytes() > 0;
        // Named values: g++ 12 destroys a temporary awaitable in a co_await expression twice.
        auto reading = direct ? metered_transport::read_some(stream, in.whole)
                              : metered_transport::read_some(stream, in.start);
        auto timed = std::move(reading) || deadline.async_wait(use_awaitable_with_error_code);
        auto outcome = co_await std::move(timed);
        if (outcome.index() == 1) co_return false;  // not whole in time
        auto [error, got] = std::get<0>(outcome);
        if (error) co_return false;
        received += got;
        if (!text) in.start.size = 0;  // a binary message's bytes are dropped
    }
}

asio::awaitable<void> answer_requests(Stream& stream, AsyncMutex& write_lock, SharedDelegate& shared,
                                      metered_transport::Meter& meter, std::chrono::milliseconds time_limit)
{
    Incoming message(meter);
    // What reading a request takes is held on the meter beside the message it reads.
    metered_transport::MeteredResource parsing(meter);
    for (;;) {
        if (!co_await read_message(stream, message, time_limit)) co_return;
        if (!stream.got_text()) continue;  // binary messages are ignored
        auto reply = co_await handle_message(message.text(), shared, parsing);
        if (!reply) {
            logger.warn("the service's budget has no room to read a request - closing its connection",
                        {log::Field::number("bytes", message.text().size())});
            co_return;
        }
        message.clear();  // answered: the reply takes its place on the meter
        if (!co_await send_frame(stream, write_lock, meter, std::move(*reply))) co_return;
    }
}

// Runs until cancelled: once a push cannot be sent it stops sending and leaves the connection
// to its read loop.
asio::awaitable<void> forward_pushes(Stream& stream, AsyncMutex& write_lock, metered_transport::Meter& meter,
                                     push::PushReceiver& receiver)
{
    for (;;) {
        auto message = co_await receiver.receive();
        if (const auto* lagged = std::get_if<push::PushReceiver::Lagged>(&message)) {
            logger.warn("a UI connection missed server-push events", {log::Field::number("missed", lagged->missed)});
            continue;
        }
        if (!co_await send_frame(stream, write_lock, meter, write_sorted(*std::get<push::PushValue>(message)))) break;
    }
    asio::steady_timer idle(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
    co_await idle.async_wait(asio::use_awaitable);
}

enum class Side { read_loop, push_forwarder };

// Runs one side of a connection and keeps a fault (an exception other than its own
// cancellation) in `fault` instead of letting it escape: an escaping exception would leave
// the other side running, the connection open and its push receiver counted as a page. The
// socket is then closed. A faulted read loop returns, which cancels the forwarder; a faulted
// forwarder waits to be cancelled, so that its fault does not cancel an operation of the read
// loop halfway.
asio::awaitable<void> until_fault(asio::awaitable<void> side, Stream& stream, std::exception_ptr& fault, Side which)
{
    return async_support::react_to_fault(
        std::move(side), [&stream, &fault, which](std::exception_ptr thrown) -> asio::awaitable<void> {
            if (!fault) fault = thrown;
            boost::system::error_code ignored;
            beast::get_lowest_layer(stream).close(ignored);
            if (which == Side::read_loop) co_return;
            asio::steady_timer idle(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
            co_await idle.async_wait(asio::use_awaitable);
        });
}

void log_fault(const std::exception_ptr& fault)
{
    std::string what = "an unknown fault";
    try {
        std::rethrow_exception(fault);
    } catch (const std::exception& error) {
        what = error.what();
    } catch (...) {
    }
    logger.error("a UI connection ended on a fault", {log::Field::text("fault", what)});
}

}  // namespace

asio::awaitable<void> run_connection(tcp::socket socket, metered_transport::AcceptGate::Slot slot,
                                     push::PushReceiver receiver, std::shared_ptr<SharedDelegate> shared,
                                     std::shared_ptr<const ServiceSettings> settings,
                                     std::shared_ptr<MessageBudget> budget)
{
    // Everything the connection reads and queues is held on its meter, taken from the
    // service's budget; the meter lives longer than all of it.
    metered_transport::Meter meter(*budget);
    std::optional<Stream> upgraded;
    {
        beast::tcp_stream opening(std::move(socket));
        metered_transport::OpeningHandshake handshake(opening, slot, meter);
        if (co_await handshake.read()) co_return;
        const UpgradeRequest& request = handshake.request();
        if (!is_valid_upgrade(request)) co_return;
        if (!origin_allowed(request, *settings)) {
            co_await refuse_origin(opening, request.version());
            co_return;
        }
        opening.expires_never();
        upgraded.emplace(opening.release_socket());
        Stream& stream = *upgraded;
        slot.on_shed([&stream] { metered_transport::close_socket(stream.next_layer()); });
        stream.set_option(websocket::stream_base::decorator(
            [](websocket::response_type& response) { response.set(http::field::server, "kestrune-delegate"); }));
        stream.auto_fragment(false);
        stream.read_message_max(max_frame_bytes);
        const metered_transport::WriteDeadline deadline(stream, metered_transport::handshake_deadline);
        auto [accept_error] = co_await stream.async_accept(request, use_awaitable_with_error_code);
        if (accept_error) co_return;
    }
    slot.handshake_done();
    Stream& stream = *upgraded;
    stream.text(true);

    AsyncMutex write_lock;
    std::exception_ptr fault;
    // The read loop ends the connection; the forwarder is then cancelled and awaited, so
    // neither outlives the stream. A fault on either side closes the socket, which ends the
    // read loop at its next read or send; an operation under way still runs to its end.
    co_await (until_fault(answer_requests(stream, write_lock, *shared, meter, settings->message_time_limit), stream,
                          fault, Side::read_loop) ||
              until_fault(forward_pushes(stream, write_lock, meter, receiver), stream, fault, Side::push_forwarder));
    boost::system::error_code ignored;
    beast::get_lowest_layer(stream).close(ignored);
    if (fault) log_fault(fault);
}

}  // namespace kestrune_delegate::ipc
