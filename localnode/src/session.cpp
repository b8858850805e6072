/*
 * Runs one connection as four coroutines joined so that the end of one ends them all: reading,
 * writing, pinging and expiring partial streams. A request goes from m_message through
 * read_request to the handler, whose answers are framed, counted and pushed to m_out, from which
 * the write loop sends them. Bytes are counted before they are queued and given back after they
 * are written, and m_room wakes whoever waits for that space. close lets the writer finish, while
 * drop cuts the socket; after either, the queue takes nothing more.
 */
#include "session.h"

#include "log.h"
#include "request_reader.h"

#include <async_support/completion.h>
#include <async_support/react_to_fault.h>
#include <freenet_api/codec.h>
#include <metered_transport/metered_storage.h>
#include <metered_transport/write_deadline.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/websocket.hpp>
#include <kestrune/utf8.h>

#include <exception>
#include <limits>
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

// The longest start of `text` that a close frame holds, cut between UTF-8 sequences (a
// request's texts are valid UTF-8; anything that is not ends the cut).
std::string close_reason_of(std::string_view text)
{
    constexpr std::size_t limit = websocket::reason_string::static_capacity;
    std::size_t kept = 0;
    while (kept < text.size()) {
        const int length = kestrune::utf8_sequence_length(text.substr(kept));
        // With a limit of 123 bytes, 122 kept and a two-byte character next, the sum is 124 and
        // the cut stays at 122.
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

Session::Session(WebSocket socket, std::uint64_t id, Handshake handshake, SessionSettings settings,
                 metered_transport::Meter meter)
    : m_ws(std::move(socket)),
      m_out(std::numeric_limits<std::size_t>::max()),
      m_reassembler(settings.partial_stream_lifetime),
      m_meter(std::move(meter)),
      m_message(m_meter, max_message_bytes),
      m_id(id),
      m_handshake(std::move(handshake)),
      m_settings(settings)
{
    m_ws.read_message_max(max_message_bytes);
}

std::string Session::name() const
{
    return m_handshake.peer_link ? "peer link from " + m_handshake.peer_id
                                 : "client connection " + std::to_string(m_id);
}

awaitable<void> Session::run(RequestHandler handle)
{
    using namespace asio::experimental::awaitable_operators;
    // The || operators cancel the other loops when one returns and resume only when all have
    // ended, so the clean-up below meets no running loop.
    co_await (until_fault(read_loop(std::move(handle))) || until_fault(write_loop()) || until_fault(ping_loop()) ||
              until_fault(expiry_loop()));
    m_out.close();
    m_room.close();
    m_out.clear();
    m_reassembler.clear();
    let_go_of_all();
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

freenet_api::MessageFrames Session::frames_of(const HostResult& answer)
{
    auto frames = m_framer.frame_answer(answer);
    if (frames) return std::move(frames).value();
    return std::move(m_framer.frame_answer(ErrorKind::with_cause(ErrorKind::Tag::unhandled,
                                                                 "answer not sent: " + frames.error().message())))
        .value();
}

bool Session::room_for(std::size_t bytes) const
{
    // The first test of the bound keeps the subtraction from wrapping while one oversized answer
    // is queued. With 4,000,000 bytes queued of 4,194,304, another 194,304 fit and 194,305 do not.
    return m_queued_bytes == 0 || (m_queued_bytes <= queue_limit_bytes && bytes <= queue_limit_bytes - m_queued_bytes);
}

bool Session::hold(std::size_t bytes, std::size_t& part)
{
    if (m_let_go) return false;
    if (bytes == 0) return true;
    // The meter is asked before part grows, so a refusal leaves no count to undo; refused drops
    // the session.
    if (!m_meter.hold(bytes)) {
        refused(bytes);
        return false;
    }
    part += bytes;
    return true;
}

void Session::let_go(std::size_t bytes, std::size_t& part)
{
    // The counts are already zero once everything was let go, and subtracting from them would
    // wrap.
    if (m_let_go) return;
    part -= bytes;
    m_meter.let_go(bytes);
}

void Session::refused(std::size_t bytes)
{
    log_line(name() + " holds " + std::to_string(held_bytes()) + " bytes, and the node's budget has no room for " +
                 std::to_string(bytes) + " more - closing it",
             LogLevel::warn);
    drop();
}

bool Session::recount_incoming()
{
    const std::size_t now = m_in_hand_bytes + m_reassembler.held_bytes();
    // Only the difference goes to the meter: from 600 counted to 300 in hand plus 700 partial, 400
    // more are held; when that request is done, 300 are let go. After let_go_of_all the count is
    // 0, so this branch is taken and hold returns false.
    if (now >= m_incoming_bytes) return hold(now - m_incoming_bytes, m_incoming_bytes);
    let_go(m_incoming_bytes - now, m_incoming_bytes);
    return true;
}

void Session::let_go_of_all()
{
    if (m_let_go) return;
    m_meter.close();
    m_queued_bytes = m_waiting_bytes = m_incoming_bytes = m_in_hand_bytes = 0;
    m_let_go = true;
}

awaitable<void> Session::answer(HostResult answer)
{
    std::vector<HostResult> answers;
    answers.push_back(std::move(answer));
    co_await this->answer(std::move(answers));
}

awaitable<void> Session::answer(std::vector<HostResult> answers)
{
    std::vector<freenet_api::MessageFrames> frames;
    std::size_t bytes = 0;
    for (auto& answer : answers) {
        const HostResult taken = std::move(answer);  // the encoding takes its place
        frames.push_back(frames_of(taken));
        bytes += frames.back().bytes();
    }
    answers.clear();
    // Framed answers count against the node's budget even while they wait for room.
    if (!hold(bytes, m_waiting_bytes)) co_return;
    while (!room_for(bytes) && !m_out.closed()) {
        auto [ec] = co_await m_room.async_wait(use_awaitable_with_error_code);
        if (ec) break;
    }
    if (m_out.closed() || !room_for(bytes)) {
        let_go(bytes, m_waiting_bytes);
        co_return;
    }
    // The meter holds these bytes already, so they only move from one count to the other. Nothing
    // suspends between the room test and the push, so the room is still there.
    m_waiting_bytes -= bytes;
    m_queued_bytes += bytes;
    for (auto& answer_frames : frames) m_out.push_unbounded(Outgoing{std::move(answer_frames)});
}

bool Session::queue_now(const HostResult& answer)
{
    if (m_out.closed()) return false;
    auto frames = frames_of(answer);
    const std::size_t bytes = frames.bytes();
    if (!room_for(bytes) || !hold(bytes, m_queued_bytes)) return false;
    m_out.push_unbounded(Outgoing{std::move(frames)});
    return true;
}

void Session::notify(const HostResult& notification)
{
    // A budget refusal inside queue_now has already logged and dropped the session, which closed()
    // shows, so it is not reported twice.
    if (queue_now(notification) || m_out.closed()) return;
    log_line(name() + " reads nothing and its queue has no room for a notification - closing it", LogLevel::warn);
    drop();
}

void Session::close(std::string_view reason)
{
    if (m_out.closed()) return;
    // Set before the queue closes, since the writer looks for the reason once pop has nothing
    // left. The early return above keeps the first reason.
    m_close_reason = close_reason_of(reason);
    m_out.close();
    m_room.close();
}

void Session::drop()
{
    m_out.close();
    m_room.close();
    m_out.clear();
    m_reassembler.clear();
    let_go_of_all();
    beast::error_code ignored;
    // Closing the socket makes pending reads and writes fail, which ends their loops.
    beast::get_lowest_layer(m_ws).socket().close(ignored);
}

awaitable<void> Session::write_loop()
{
    for (;;) {
        auto next = co_await m_out.pop();
        if (!next) break;
        if (auto* frames = std::get_if<freenet_api::MessageFrames>(&*next)) {
            const std::size_t bytes = frames->bytes();
            while (auto message = frames->next()) {
                m_ws.binary(true);
                if (co_await metered_transport::write_message(m_ws, asio::buffer(*message))) co_return;
            }
            // Counted until the last message of the answer is written, so a long answer keeps its
            // room until then.
            let_go(bytes, m_queued_bytes);
            m_room.ring();
        } else {
            if (co_await metered_transport::write_ping(m_ws)) co_return;
        }
    }
    if (!m_close_reason) co_return;  // dropped, or the session ends
    websocket::close_reason reason;
    // A default close_reason sends a close frame with no code and no text.
    if (!m_close_reason->empty()) reason = websocket::close_reason(websocket::close_code::normal, *m_close_reason);
    // Whether or not the close succeeds, returning ends run and with it the reader's grace wait.
    co_await m_ws.async_close(reason, use_awaitable_with_error_code);
}

// Keeps at most one Ping in the queue, since it adds one only when the queue is empty. A ping
// counts no bytes, so it takes no room from answers.
awaitable<void> Session::ping_loop()
{
    asio::steady_timer timer(m_ws.get_executor());
    for (;;) {
        timer.expires_after(m_settings.ping_interval);
        auto [ec] = co_await timer.async_wait(use_awaitable_with_error_code);
        if (ec) co_return;
        // A queue that holds messages is busy being written, or waits for a client that reads
        // nothing: this ping can wait for the next round. (A closed queue takes none.)
        if (m_out.empty()) m_out.push_unbounded(Ping{});
    }
}

// Wakes when the oldest partial stream's lifetime ends, or a lifetime from now while none is
// held: a stream opened meanwhile ends later than that, so the next round finds it.
awaitable<void> Session::expiry_loop()
{
    using Clock = freenet_api::StreamReassembler::Clock;
    asio::steady_timer timer(m_ws.get_executor());
    for (;;) {
        const auto next = m_reassembler.next_expiry();
        // With a lifetime of 30 s and nothing held at 0 s, it wakes at 30 s; a stream opened at 10
        // s then sets the next wake to 40 s.
        timer.expires_at(next ? *next : Clock::now() + m_settings.partial_stream_lifetime);
        auto [ec] = co_await timer.async_wait(use_awaitable_with_error_code);
        if (ec) co_return;
        if (const std::size_t dropped = m_reassembler.drop_expired(Clock::now()); dropped > 0) {
            log_line(name() + ": dropped " + std::to_string(dropped) +
                     " partial stream(s) whose chunks did not all come");
            recount_incoming();
        }
    }
}

awaitable<bool> Session::room_to_read()
{
    // Full means at the bound here: a queue one byte below it still lets a message be read, whose
    // answer may then have to wait in answer.
    while (!m_out.closed() && m_queued_bytes >= queue_limit_bytes) {
        auto [ec] = co_await m_room.async_wait(use_awaitable_with_error_code);
        if (ec) break;
    }
    co_return !m_out.closed();
}

awaitable<bool> Session::read_message()
{
    auto reading = metered_transport::read_message(m_ws, m_message);
    const auto ec = co_await std::move(reading);
    if (ec == asio::error::no_buffer_space && !m_let_go) refused(m_message.capacity());
    co_return !ec && !m_let_go;
}

awaitable<void> Session::read_loop(RequestHandler handle)
{
    for (;;) {
        // While the client's answers fill its queue, it is not read.
        if (!co_await room_to_read()) break;
        if (!co_await read_message()) co_return;
        // This view points into m_message, so it must not be used after empty_out below.
        const std::string_view text = m_message.text();
        ReadRequest read = read_request(
            std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
            m_reassembler, freenet_api::StreamReassembler::Clock::now());
        auto* whole = std::get_if<WholeRequest>(&read);
        m_in_hand_bytes = whole ? whole->bytes : 0;
        // The request and the partial streams are held before the message's bytes go.
        const bool held = recount_incoming();
        m_message.empty_out();
        if (!held) co_return;
        if (auto* fault = std::get_if<RequestFault>(&read)) {
            if (!fault->what.empty()) log_line(fault->what + " on " + name() + ": " + fault->cause);
            if (fault->ends_session) {
                // What the client sent breaks the stream rules: it hears why, if its queue has
                // room, and the session ends.
                m_reassembler.clear();
                // Frees the partial streams' bytes first, so the failure answer can use that
                // budget. It is queued before close, which shuts the queue.
                recount_incoming();
                queue_now(deserialization_failure(fault->cause));
                close(fault->cause);
                break;
            }
            co_await answer(deserialization_failure(fault->cause));
            continue;
        }
        if (!whole) continue;
        const bool keep_open = co_await handle(*this, std::move(whole->request));
        // The request stays counted until the handler has ended, including its waits on the worker
        // or on peers.
        m_in_hand_bytes = 0;
        recount_incoming();
        // Ends run at once, without the grace wait below, so answers still queued may go unsent.
        if (!keep_open) co_return;
        if (m_close_reason) break;
    }
    // A close was asked for: nothing more is read, and the writer has a while to send what is
    // queued and the close frame; its end ends this wait.
    asio::steady_timer grace(m_ws.get_executor());
    // If the writer takes longer than this, the return here ends run and cancels it.
    grace.expires_after(close_grace);
    co_await grace.async_wait(use_awaitable_with_error_code);
}

}  // namespace localnode
