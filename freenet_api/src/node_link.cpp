#include <freenet_api/node_link.h>

#include <async_support/async_queue.h>
#include <async_support/completion.h>
#include <freenet_api/chunking.h>
#include <freenet_api/codec.h>
#include <freenet_api/error_text.h>
#include <metered_transport/limited_reads.h>
#include <metered_transport/metered_storage.h>
#include <metered_transport/meter.h>
#include <metered_transport/opening_handshake.h>
#include <metered_transport/write_deadline.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/url/parse.hpp>

#include <variant>

namespace freenet_api {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using asio::awaitable;
using async_support::use_awaitable_with_error_code;
using kestrune::Error;
using kestrune::Result;

namespace {

// Requests are weighed by their encoded size: room for a burst of ordinary ones before a
// caller's send waits (a longer one waits for the queue to empty), so that a node that reads
// nothing keeps at most this and the one being written.
constexpr std::size_t request_queue_bytes = 16 << 20;
// Answers are weighed by their encoded size (and what holding one costs besides): room for
// one longest answer, or many short ones, before the link stops reading from the node.
constexpr std::size_t answer_queue_bytes = max_chunked_bytes;
// Room for the longest answer a node may send unchunked, with its framing.
constexpr std::size_t max_read_message_bytes = max_chunked_bytes + 4096;

// Reads through an allowance while the opening handshake is read (see connect).
using WebSocket = websocket::stream<metered_transport::LimitedReads<beast::tcp_stream>>;

// A request as the messages that carry it, held on the link's meter from when it is queued
// until its last message is written.
struct QueuedRequest {
    MessageFrames frames;
    metered_transport::Charge held;
};
// A request that cannot be sent (too long, or beyond the budget): the handler ends the link with
// this failure when it comes to it.
struct Unsendable {
    Error failure;
};

// What the handler takes from the request queue: a request to write, one it cannot send, or a
// close that it carries out itself.
using Outgoing = std::variant<QueuedRequest, Unsendable, CloseRequest, DisconnectRequest>;

// What a request weighs in the queue and holds on the meter: its encoding, and its place.
std::size_t weight_of(const MessageFrames& frames) { return frames.bytes() + sizeof(Outgoing); }

struct RequestWeight {
    std::size_t operator()(const Outgoing& outgoing) const
    {
        const auto* request = std::get_if<QueuedRequest>(&outgoing);
        return request ? weight_of(request->frames) : sizeof(Outgoing);
    }
};

// An answer with what it weighs in the answer queue, held on the link's meter until it is
// taken (or the queue goes).
struct QueuedAnswer {
    HostResult answer;
    std::size_t bytes = 0;
    metered_transport::Charge held;
};

struct AnswerWeight {
    std::size_t operator()(const QueuedAnswer& queued) const { return queued.bytes + sizeof(QueuedAnswer); }
};

// A failure of the link itself as the answer that reports it: that answer carries one text, so
// the text is the error's whole chain.
ErrorKind link_failure(const Error& error)
{
    return ErrorKind::with_cause(ErrorKind::Tag::unhandled, error.chain_text());
}

Error beyond_budget() { return Error("the budget of what node links hold has no room for more"); }

// What the node links of a process hold, unless a link is given a budget of its own: room for
// four longest answers at once.
const std::shared_ptr<metered_transport::ByteBudget>& process_link_budget()
{
    static const auto budget = std::make_shared<metered_transport::ByteBudget>(4 * max_chunked_bytes);
    return budget;
}

}  // namespace

struct NodeLink::State {
    // `meter` is on `budget`.
    State(WebSocket socket, StreamReassembler::Clock::duration stream_lifetime,
          std::shared_ptr<metered_transport::ByteBudget> budget, metered_transport::Meter meter)
        : budget(std::move(budget)),
          meter(std::move(meter)),
          ws(std::move(socket)),
          expiry(ws.get_executor()),
          requests(request_queue_bytes),
          answers(answer_queue_bytes),
          reassembler(stream_lifetime),
          announced(max_chunked_bytes, stream_lifetime),
          stream_lifetime(stream_lifetime)
    {
    }

    // The link's coroutine may end after whoever made the link, even after the io_context's
    // owner has gone (its frames are destroyed when the io_context is): the link keeps its
    // budget alive until its meter has let go.
    std::shared_ptr<metered_transport::ByteBudget> budget;
    // Everything the link reads and holds: the message being read, the partial streams, the
    // answers queued, the requests not yet written. Declared early, it goes late.
    metered_transport::Meter meter;
    std::size_t streams_held = 0;  // of the partial streams, on the meter
    WebSocket ws;
    asio::steady_timer expiry;  // drops partial streams whose lifetime has passed
    async_support::AsyncQueue<Outgoing, RequestWeight> requests;
    async_support::AsyncQueue<QueuedAnswer, AnswerWeight> answers;
    MessageFramer framer;  // its requests are framed by their callers' send
    StreamReassembler reassembler;
    AnnouncedStreams announced;
    const StreamReassembler::Clock::duration stream_lifetime;
    bool ended = false;  // touched only on the socket's strand

    // Ends the link once: a failure, if any, is the last answer; both queues close, and the
    // requests that will not be sent go; the socket's pending work is cancelled so the other
    // half of the handler returns too.
    void end(std::optional<ErrorKind> failure)
    {
        if (ended) return;
        ended = true;
        if (failure) answers.push_unbounded(QueuedAnswer{HostResult{std::move(*failure)}, 0, {}});
        answers.close();
        requests.close();
        requests.clear();
        expiry.cancel();
        beast::error_code ignored;
        beast::get_lowest_layer(ws).socket().cancel(ignored);
    }

    // Holds on the meter what the partial streams hold now; false, and the link ended, when
    // the budget has no room for it.
    bool recount_streams()
    {
        const std::size_t now = reassembler.held_bytes() + announced.held_bytes();
        if (now < streams_held) {
            meter.let_go(streams_held - now);
        } else if (!meter.hold(now - streams_held, now)) {
            end(over_budget());
            return false;
        }
        streams_held = now;
        return true;
    }

    static ErrorKind over_budget() { return link_failure(beyond_budget()); }

    // `request` as the handler takes it: its messages, held on the meter, or why it cannot
    // be sent.
    Outgoing to_send(ClientRequest request)
    {
        auto frames = framer.frame_request(request);
        if (!frames) return Unsendable{std::move(frames).error().context("request not sent")};
        QueuedRequest queued{std::move(frames).value(), {}};
        queued.held = metered_transport::Charge(meter, weight_of(queued.frames));
        if (!queued.held) return Unsendable{beyond_budget()};
        return queued;
    }

    // Delivers a decoded answer, or ends the link when the bytes do not decode.
    awaitable<bool> deliver_encoded(std::span<const std::uint8_t> message)
    {
        auto decoded = decode_answer(message);
        if (!decoded) {
            end(link_failure(std::move(decoded).error().context("undecodable answer from the node")));
            co_return false;
        }
        HostResult answer = std::move(decoded).value();
        const bool delivered = co_await deliver(std::move(answer), message.size());
        co_return delivered;
    }

    // Delivers one answer as the node sent it; the parts of a stream are gathered first.
    // (Arguments and results of the awaited calls are named values: g++ 12 mishandles
    // temporaries inside co_await expressions.)
    awaitable<bool> deliver(HostResult answer, std::size_t encoded_bytes)
    {
        if (auto* response = std::get_if<HostResponse>(&answer)) {
            if (auto* header = std::get_if<StreamHeader>(response)) {
                // A stream longer than any answer taken would only be refused at its end.
                auto followed = announced.announce(*header, StreamReassembler::Clock::now());
                if (!followed) {
                    end(link_failure(followed.error()));
                    co_return false;
                }
                co_return true;
            }
            if (auto* chunk = std::get_if<StreamChunk>(response)) {
                StreamChunk part = std::move(*chunk);
                if (announced.follows(part.stream_id)) {
                    const bool delivered = co_await deliver_announced_part(std::move(part));
                    co_return delivered;
                }
                const bool delivered = co_await deliver_chunk(std::move(part));
                co_return delivered;
            }
        }
        QueuedAnswer queued{std::move(answer), encoded_bytes, metered_transport::Charge(meter, encoded_bytes)};
        if (!queued.held) {
            end(over_budget());
            co_return false;
        }
        const bool pushed = co_await answers.push(std::move(queued));
        co_return pushed;
    }

    // A part of a stream that a header announced. A stream that breaks its announcement is
    // one failure answer; the link goes on.
    awaitable<bool> deliver_announced_part(StreamChunk part)
    {
        auto finished = announced.add(std::move(part));
        // The joined bytes are held here until delivered, as the streams held them.
        const metered_transport::Charge joined(meter, finished && *finished ? finished->value().size() : 0);
        if (!recount_streams()) co_return false;
        if (!finished) co_return true;  // more parts to come
        if (!*finished) {
            const std::size_t text_bytes = finished->error().chain_text().size();
            QueuedAnswer failure{HostResult{link_failure(finished->error())}, text_bytes, {}};
            const bool pushed = co_await answers.push(std::move(failure));
            co_return pushed;
        }
        if (!joined) {
            end(over_budget());
            co_return false;
        }
        const bool delivered = co_await deliver_encoded(finished->value());
        co_return delivered;
    }

    // A chunk of a long message. A chunk that breaks the chunk rules ends the link.
    awaitable<bool> deliver_chunk(StreamChunk chunk)
    {
        auto joined = reassembler.add(std::move(chunk), StreamReassembler::Clock::now());
        if (!joined) {
            end(link_failure(joined.error()));
            co_return false;
        }
        const metered_transport::Charge held(meter, *joined ? (**joined).size() : 0);
        if (!recount_streams()) co_return false;
        if (!*joined) co_return true;  // more chunks to come
        if (!held) {
            end(over_budget());
            co_return false;
        }
        const bool delivered = co_await deliver_encoded(**joined);
        co_return delivered;
    }

    awaitable<void> read_loop()
    {
        // Each message is read into storage held on the meter before it grows, kept until the
        // message is delivered.
        metered_transport::MeteredStorage message(meter, max_read_message_bytes);
        for (;;) {
            auto reading = metered_transport::read_message(ws, message);
            const boost::system::error_code ec = co_await std::move(reading);
            if (ended) co_return;
            if (ec == websocket::error::closed) {
                end(ErrorKind::with_tag(ErrorKind::Tag::disconnect));
                co_return;
            }
            if (ec == asio::error::no_buffer_space) {
                end(over_budget());
                co_return;
            }
            if (ec) {
                end(link_failure(Error(ec.message()).context("WebSocket read failed")));
                co_return;
            }
            const std::string_view text = message.text();
            const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
            const bool delivered = co_await deliver_encoded(bytes);
            if (!delivered) co_return;
        }
    }

    // Wakes when the oldest partial stream's lifetime ends, or a lifetime from now while none
    // is held: a stream begun meanwhile ends later than that, so the next round finds it.
    // Partial streams go without an answer: the user of the link has its own time limit.
    awaitable<void> expiry_loop()
    {
        using Clock = StreamReassembler::Clock;
        while (!ended) {
            std::optional<Clock::time_point> next = reassembler.next_expiry();
            if (const auto announced_next = announced.next_expiry();
                announced_next && (!next || *announced_next < *next))
                next = announced_next;
            expiry.expires_at(next ? *next : Clock::now() + stream_lifetime);
            auto [ec] = co_await expiry.async_wait(use_awaitable_with_error_code);
            if (ec || ended) co_return;
            const auto now = Clock::now();
            reassembler.drop_expired(now);
            announced.drop_expired(now);
            recount_streams();
        }
    }

    awaitable<void> write_loop()
    {
        for (;;) {
            auto next = co_await requests.pop();
            if (!next || ended) co_return;
            if (auto* unsendable = std::get_if<Unsendable>(&*next)) {
                end(link_failure(unsendable->failure));
                co_return;
            }
            if (std::holds_alternative<CloseRequest>(*next) || std::holds_alternative<DisconnectRequest>(*next)) {
                websocket::close_reason reason;
                if (auto* disconnect = std::get_if<DisconnectRequest>(&*next); disconnect && disconnect->cause) {
                    reason = websocket::close_reason(websocket::close_code::normal, *disconnect->cause);
                }
                co_await ws.async_close(reason, use_awaitable_with_error_code);
                end(std::nullopt);
                co_return;
            }
            // Its bytes stay held until the last message is written, as `next` goes.
            auto& request = std::get<QueuedRequest>(*next);
            while (const auto message = request.frames.next()) {
                ws.binary(true);
                // A node that reads nothing would keep this write, and every request after it.
                const auto ec = co_await metered_transport::write_message(ws, asio::buffer(*message));
                if (ended) co_return;
                if (ec) {
                    end(link_failure(Error(ec.message()).context("WebSocket write failed")));
                    co_return;
                }
            }
        }
    }

    static awaitable<void> run(std::shared_ptr<State> self)
    {
        using namespace asio::experimental::awaitable_operators;
        co_await (self->read_loop() && self->write_loop() && self->expiry_loop());
    }
};

NodeLink::NodeLink(std::shared_ptr<State> state) : m_state(std::move(state)) {}

NodeLink::~NodeLink() { discard(); }

void NodeLink::discard()
{
    if (m_state) m_state->requests.push_unbounded(Outgoing{CloseRequest{}});
}

bool NodeLink::ended() const { return m_state->requests.closed(); }

awaitable<Result<void>> NodeLink::send(ClientRequest request)
{
    Outgoing outgoing = m_state->to_send(std::move(request));
    // One that cannot be sent does not wait for room: the link ends when the handler comes
    // to it.
    bool queued = false;
    if (std::holds_alternative<Unsendable>(outgoing)) {
        queued = m_state->requests.push_unbounded(std::move(outgoing));
    } else {
        queued = co_await m_state->requests.push(std::move(outgoing));
    }
    if (!queued) {
        co_return Error("unhandled error: " + render_failure(ErrorKind::with_tag(ErrorKind::Tag::channel_closed)));
    }
    co_return Result<void>();
}

awaitable<HostResult> NodeLink::receive()
{
    auto queued = co_await m_state->answers.pop();
    if (!queued) co_return HostResult{ErrorKind::with_tag(ErrorKind::Tag::channel_closed)};
    co_return std::move(queued->answer);
}

awaitable<Result<std::unique_ptr<NodeLink>>> NodeLink::connect(asio::any_io_executor executor, std::string url,
                                                               NodeLinkOptions options)
{
    auto parsed = boost::urls::parse_uri(url);
    if (!parsed) co_return Error("invalid WebSocket URL " + url + ": " + parsed.error().message());
    if (parsed->scheme() != "ws")
        co_return Error("unsupported WebSocket URL scheme in " + url + " (only ws:// is served)");
    const std::string host = parsed->host_address().empty() ? std::string() : std::string(parsed->host_address());
    const std::string port = parsed->has_port() ? std::string(parsed->port()) : "80";
    std::string target = std::string(parsed->encoded_path());
    if (target.empty()) target = "/";
    if (parsed->has_query()) target += "?" + std::string(parsed->encoded_query());

    auto strand = asio::make_strand(executor);
    asio::ip::tcp::resolver resolver(strand);
    auto [resolve_ec, endpoints] = co_await resolver.async_resolve(host, port, use_awaitable_with_error_code);
    if (resolve_ec) co_return Error(resolve_ec.message());

    WebSocket ws(strand);
    beast::get_lowest_layer(ws).expires_after(options.handshake_timeout);
    auto [connect_ec, endpoint] = co_await beast::get_lowest_layer(ws).async_connect(endpoints,
                                                                                     use_awaitable_with_error_code);
    if (connect_ec) co_return Error(connect_ec.message());
    beast::get_lowest_layer(ws).expires_never();
    // Requests are single messages followed by a wait: no waiting for delayed acknowledgements.
    beast::error_code no_delay_ignored;
    beast::get_lowest_layer(ws).socket().set_option(asio::ip::tcp::no_delay(true), no_delay_ignored);

    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = options.handshake_timeout;
    timeouts.idle_timeout = websocket::stream_base::none();
    timeouts.keep_alive_pings = false;
    ws.set_option(timeouts);
    ws.set_option(websocket::stream_base::decorator(
        [](websocket::request_type& request) { request.erase(beast::http::field::user_agent); }));
    ws.read_message_max(max_read_message_bytes);
    ws.auto_fragment(false);

    // The answer to the opening request is read within an allowance, held on the link's meter
    // while the handshake lasts: the WebSocket layer would take a body of up to 8 MB with it.
    auto budget = options.budget ? options.budget : process_link_budget();
    metered_transport::Meter meter(*budget);
    {
        const metered_transport::Charge handshake(meter, metered_transport::opening_handshake_bytes);
        if (!handshake) co_return beyond_budget().context("opening the link");
        const std::string host_header = host + ":" + std::to_string(endpoint.port());
        ws.next_layer().limit_reads(metered_transport::max_opening_request_bytes);
        auto [handshake_ec] = co_await ws.async_handshake(host_header, target, use_awaitable_with_error_code);
        ws.next_layer().unlimit_reads();
        if (handshake_ec) co_return Error(handshake_ec.message());
    }

    auto state = std::make_shared<State>(std::move(ws), options.partial_stream_lifetime, std::move(budget),
                                         std::move(meter));
    asio::co_spawn(state->ws.get_executor(), State::run(state), asio::detached);
    co_return std::unique_ptr<NodeLink>(new NodeLink(std::move(state)));
}

}  // namespace freenet_api
