// Long messages travel as numbered chunks of 256 KiB: requests as stream-chunk requests,
// answers as StreamChunk answers, a long GetResponse announced by a StreamHeader first.
//
// Outgoing: MessageFramer cuts one encoded message into the WebSocket messages to send, made
// one at a time as MessageFrames hands them out.
// Incoming: StreamReassembler joins unannounced chunks; AnnouncedStreams collects the chunks
// of streams a StreamHeader announced.
#pragma once

#include <freenet_api/messages.h>
#include <kestrune/result.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace freenet_api {

// Pieces of at most 256 KiB, in index order, all under `stream_id`. For a message of more
// than 512 KiB and at most 64 MiB.
std::vector<StreamChunk> split_into_chunks(std::span<const std::uint8_t> encoded, std::uint32_t stream_id);

// The WebSocket messages that carry one encoded request or answer, made one at a time as they
// are sent: a long message is held once, as its encoding, rather than once whole and again in
// pieces.
class MessageFrames {
public:
    // The bytes held: the encoding, kept whole until its last message is made.
    std::size_t bytes() const { return m_encoded.size(); }
    // The next message to send; nothing once every one was made.
    std::optional<Bytes> next();

private:
    friend class MessageFramer;
    enum class Direction { request, answer };
    MessageFrames(Direction direction, Bytes encoded, std::optional<StreamHeader> header,
                  std::optional<std::uint32_t> stream_id);

    Direction m_direction;
    Bytes m_encoded;
    std::optional<StreamHeader> m_header;      // still to send, before the chunks
    std::optional<std::uint32_t> m_stream_id;  // set when the encoding goes out in chunks
    std::uint32_t m_next_index = 0;
    bool m_done = false;
};

// Hands out stream ids, starting at 0, one per chunked message. Thread-safe: a link's callers
// frame their requests on threads of their own.
class MessageFramer {
public:
    // The messages that carry one request: the encoding itself up to 512 KiB, stream chunks up
    // to 64 MiB, an error beyond that.
    kestrune::Result<MessageFrames> frame_request(const ClientRequest& request);

    // The messages that carry one answer, limited like a request's. A long GetResponse goes out
    // as a StreamHeader and StreamChunk answers, any other long answer as StreamChunk answers
    // alone.
    kestrune::Result<MessageFrames> frame_answer(const HostResult& answer);

private:
    std::atomic<std::uint32_t> m_next_stream_id{0};
};

// Joins chunks that no StreamHeader announced. A chunk carries at most chunk_bytes, the
// partial streams together at most one longest message (max_chunked_bytes). At most 8 partial
// streams at once, each dropped once its lifetime (60 seconds) has passed since its first
// chunk arrived: when the next chunk comes, or earlier by `drop_expired`.
class StreamReassembler {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr std::size_t max_partial_streams = 8;
    static constexpr Clock::duration stream_lifetime = std::chrono::seconds(60);

    explicit StreamReassembler(Clock::duration lifetime = stream_lifetime) : m_lifetime(lifetime) {}

    // The whole message once its last missing chunk arrives, nothing before; an error for a
    // chunk that breaks the stream rules (the caller ends the connection).
    kestrune::Result<std::optional<Bytes>> add(StreamChunk chunk, Clock::time_point now);

    // Drops the partial streams whose lifetime has passed; how many went.
    std::size_t drop_expired(Clock::time_point now);
    // When the oldest partial stream's lifetime ends; nothing while none is held.
    std::optional<Clock::time_point> next_expiry() const;

    std::size_t partial_streams() const { return m_streams.size(); }
    // The bytes of chunk data the partial streams hold.
    std::size_t held_bytes() const { return m_held_bytes; }
    // Drops every partial stream.
    void clear();

private:
    struct Partial {
        std::vector<std::optional<Bytes>> slots;
        std::uint32_t received = 0;
        std::size_t bytes = 0;
        Clock::time_point first_arrival;
    };

    Clock::duration m_lifetime;
    std::map<std::uint32_t, Partial> m_streams;
    std::size_t m_held_bytes = 0;
};

// Streams announced by a StreamHeader: their chunks are collected in index order until the
// one whose index is total - 1; the collected bytes must number exactly the announced total.
// A header announcing more than the receiver's largest message is refused, and every chunk
// must fit its stream: the next index, the total of the stream's first chunk (at most
// max_chunks), at most chunk_bytes of data, no more bytes than announced. At most 8 streams
// at once (announcing a ninth abandons the oldest), each dropped once its lifetime has passed
// since its header came: when the next header comes, or earlier by `drop_expired`.
class AnnouncedStreams {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr std::size_t max_followed = 8;

    explicit AnnouncedStreams(std::uint64_t max_message_bytes = max_chunked_bytes,
                              Clock::duration lifetime = StreamReassembler::stream_lifetime)
        : m_max_message_bytes(max_message_bytes), m_lifetime(lifetime)
    {
    }

    // An error, and nothing followed, when the header announces more than the largest message.
    kestrune::Result<void> announce(const StreamHeader& header, Clock::time_point now = Clock::now());
    bool follows(std::uint32_t stream_id) const;

    // For a followed stream's chunk: nothing while it goes on; at its end the joined bytes, or
    // an error when they do not number the announced total or a chunk does not fit the stream
    // (a failed answer, not a broken connection). A stream that failed is no longer followed.
    std::optional<kestrune::Result<Bytes>> add(StreamChunk chunk);

    // Drops the streams whose lifetime has passed; how many went.
    std::size_t drop_expired(Clock::time_point now);
    // When the oldest stream's lifetime ends; nothing while none is followed.
    std::optional<Clock::time_point> next_expiry() const;
    // The bytes of chunk data the followed streams hold.
    std::size_t held_bytes() const;

private:
    struct Followed {
        std::uint32_t stream_id = 0;
        std::uint64_t total_bytes = 0;
        Clock::time_point announced_at;
        std::uint32_t next_index = 0;
        std::uint32_t chunk_total = 0;  // set by the first chunk
        Bytes collected;
    };

    // Why `chunk` does not fit `stream`; nothing when it does.
    static std::optional<std::string> misfit(const Followed& stream, const StreamChunk& chunk);

    std::uint64_t m_max_message_bytes;
    Clock::duration m_lifetime;
    std::deque<Followed> m_streams;
};

}  // namespace freenet_api
