/*
 * Cuts encoded messages that are too long to send whole into numbered chunks, and joins received
 * chunks back into messages. On the way out, MessageFramer encodes a message and decides whether
 * it needs a stream, and MessageFrames hands out the wire messages one call at a time. On the way
 * in, AnnouncedStreams collects streams that began with a header and takes their chunks strictly
 * in order, while StreamReassembler takes chunks without a header in any order. Neither receiver
 * reads a clock: the caller passes the time and calls drop_expired for streams that have gone
 * quiet.
 */
#include <freenet_api/chunking.h>

#include <freenet_api/codec.h>

#include <algorithm>
#include <string>
#include <utility>

namespace freenet_api {

using kestrune::Error;
using kestrune::Result;

namespace {

// Rounds up, so a partial last piece counts as a chunk: 524289 bytes give 3 chunks (262144, 262144
// and 1), and 0 bytes give 0.
std::size_t chunk_count(std::size_t size) { return (size + chunk_bytes - 1) / chunk_bytes; }

// The piece of `encoded` with the given index, as chunk `index` of `stream_id`.
StreamChunk chunk_of(std::span<const std::uint8_t> encoded, std::uint32_t stream_id, std::uint32_t index)
{
    // The index must be below chunk_count of the size. Otherwise the offset can pass the end of
    // the buffer and the subtraction below wraps around.
    const std::size_t offset = std::size_t{index} * chunk_bytes;
    const auto piece = encoded.subspan(offset, std::min(chunk_bytes, encoded.size() - offset));
    return StreamChunk{stream_id, index, static_cast<std::uint32_t>(chunk_count(encoded.size())),
                       Bytes(piece.begin(), piece.end())};
}

}  // namespace

// Copies the whole buffer into chunks at once, where MessageFrames makes one per call. No length
// limit is applied here, and an empty buffer yields no chunks.
std::vector<StreamChunk> split_into_chunks(std::span<const std::uint8_t> encoded, std::uint32_t stream_id)
{
    const auto total = static_cast<std::uint32_t>(chunk_count(encoded.size()));
    std::vector<StreamChunk> chunks;
    chunks.reserve(total);
    for (std::uint32_t index = 0; index < total; ++index) chunks.push_back(chunk_of(encoded, stream_id, index));
    return chunks;
}

namespace {

Error too_long(std::size_t size)
{
    return Error("message of " + std::to_string(size) + " bytes exceeds the limit of " + std::to_string(max_chunks) +
                 " chunks");
}

}  // namespace

Result<MessageFrames> MessageFramer::frame_request(const ClientRequest& request)
{
    Bytes encoded = encode_request(request);
    if (encoded.size() <= max_unchunked_bytes)
        return MessageFrames(MessageFrames::Direction::request, std::move(encoded), std::nullopt, std::nullopt);
    // Exactly 64 MiB still passes, as 256 full chunks. The check stands before the id is taken, so
    // a refused message uses up no stream id.
    if (encoded.size() > max_chunked_bytes) return too_long(encoded.size());
    return MessageFrames(MessageFrames::Direction::request, std::move(encoded), std::nullopt, m_next_stream_id++);
}

Result<MessageFrames> MessageFramer::frame_answer(const HostResult& answer)
{
    Bytes encoded = encode_answer(answer);
    if (encoded.size() <= max_unchunked_bytes)
        return MessageFrames(MessageFrames::Direction::answer, std::move(encoded), std::nullopt, std::nullopt);
    if (encoded.size() > max_chunked_bytes) return too_long(encoded.size());
    const std::uint32_t stream_id = m_next_stream_id++;
    // Of the long answers, a GetResponse gets a header; the others start straight with chunk 0.
    // The announced size is that of the whole encoded answer, tags and key included, because that
    // is what the joined chunks add up to.
    std::optional<StreamHeader> header;
    const auto* response = std::get_if<HostResponse>(&answer);
    const auto* contract = response ? std::get_if<ContractResponse>(response) : nullptr;
    if (const auto* get = contract ? std::get_if<GetResponse>(contract) : nullptr) {
        header = StreamHeader{stream_id, encoded.size(),
                              StreamHeader::ContractContent{get->key, get->contract.has_value()}};
    }
    return MessageFrames(MessageFrames::Direction::answer, std::move(encoded), std::move(header), stream_id);
}

MessageFrames::MessageFrames(Direction direction, Bytes encoded, std::optional<StreamHeader> header,
                             std::optional<std::uint32_t> stream_id)
    : m_direction(direction), m_encoded(std::move(encoded)), m_header(std::move(header)), m_stream_id(stream_id)
{
}

// Yields the header if there is one, then the chunks from index 0 upwards, and nullopt once the
// last is out. A message without a stream id comes out whole on the first call.
std::optional<Bytes> MessageFrames::next()
{
    if (m_done) return std::nullopt;
    if (!m_stream_id) {
        m_done = true;
        return std::exchange(m_encoded, Bytes());
    }
    if (m_header) {
        Bytes announcement = encode_answer(HostResponse{std::move(*m_header)});
        // Moving the header out leaves the optional engaged, so without this reset the next call
        // would announce the stream again instead of sending chunk 0.
        m_header.reset();
        return announcement;
    }
    StreamChunk chunk = chunk_of(m_encoded, *m_stream_id, m_next_index);
    Bytes message = m_direction == Direction::request ? encode_request(ClientRequest{std::move(chunk)})
                                                      : encode_answer(HostResponse{std::move(chunk)});
    if (++m_next_index == chunk_count(m_encoded.size())) {
        m_done = true;
        m_encoded = Bytes();
    }
    return message;
}

// Returns an error for a chunk that breaks a rule, nullopt while the stream has gaps, and the
// joined message once the last gap closes. A refused chunk does not remove the partial stream it
// names, which stays held until it completes, expires or is cleared.
Result<std::optional<Bytes>> StreamReassembler::add(StreamChunk chunk, Clock::time_point now)
{
    const std::string stream = "stream " + std::to_string(chunk.stream_id);
    if (chunk.data.size() > chunk_bytes) {
        return Error("stream error: a chunk of " + stream + " carries " + std::to_string(chunk.data.size()) +
                     " bytes, more than " + std::to_string(chunk_bytes));
    }
    // This limit is on the bytes of all partial streams together, not of each one.
    if (m_held_bytes + chunk.data.size() > max_chunked_bytes) {
        return Error("stream error: the partial streams would hold more than " + std::to_string(max_chunked_bytes) +
                     " bytes with a chunk of " + stream);
    }
    if (chunk.total == 0) return Error("stream error: " + stream + " announces 0 chunks");
    if (chunk.total > max_chunks) {
        return Error("stream error: " + stream + " announces " + std::to_string(chunk.total) + " chunks, more than " +
                     std::to_string(max_chunks));
    }
    // Together with the later check that the total equals the number of slots, this keeps the slot
    // index in range.
    if (chunk.index >= chunk.total) {
        return Error("stream error: chunk index " + std::to_string(chunk.index) + " of " + stream +
                     " is not below its total " + std::to_string(chunk.total));
    }

    drop_expired(now);

    auto it = m_streams.find(chunk.stream_id);
    if (it == m_streams.end()) {
        if (m_streams.size() >= max_partial_streams) {
            return Error("stream error: " + stream + " would be the " + std::to_string(max_partial_streams + 1) +
                         "th partial stream");
        }
        Partial partial;
        partial.slots.resize(chunk.total);
        partial.first_arrival = now;
        it = m_streams.emplace(chunk.stream_id, std::move(partial)).first;
    }
    Partial& partial = it->second;
    if (partial.slots.size() != chunk.total) {
        return Error("stream error: " + stream + " began with total " + std::to_string(partial.slots.size()) +
                     ", a later chunk says " + std::to_string(chunk.total));
    }
    auto& slot = partial.slots[chunk.index];
    // A slot is filled once it holds a value, even an empty one, so a chunk without data counts as
    // received too.
    if (slot) return Error("stream error: duplicate chunk " + std::to_string(chunk.index) + " of " + stream);
    partial.bytes += chunk.data.size();
    m_held_bytes += chunk.data.size();
    slot = std::move(chunk.data);
    if (++partial.received < partial.slots.size()) return std::optional<Bytes>();

    Bytes joined;
    joined.reserve(partial.bytes);
    // Slots stand in index order, so chunks that arrived as 2, 0, 1 are joined as 0, 1, 2.
    for (const auto& piece : partial.slots) joined.insert(joined.end(), piece->begin(), piece->end());
    // `partial` refers into the map, so its bytes must be taken off the total before the entry is
    // erased.
    m_held_bytes -= partial.bytes;
    m_streams.erase(it);
    return std::optional<Bytes>(std::move(joined));
}

std::size_t StreamReassembler::drop_expired(Clock::time_point now)
{
    return std::erase_if(m_streams, [&](const auto& entry) {
        // Age runs from the first chunk, and later ones do not extend it. A stream exactly as old
        // as the lifetime is dropped, so a call at the time next_expiry gives does remove it.
        if (now - entry.second.first_arrival < m_lifetime) return false;
        m_held_bytes -= entry.second.bytes;
        return true;
    });
}

std::optional<StreamReassembler::Clock::time_point> StreamReassembler::next_expiry() const
{
    std::optional<Clock::time_point> first;
    for (const auto& [id, partial] : m_streams) {
        if (!first || partial.first_arrival < *first) first = partial.first_arrival;
    }
    if (first) *first += m_lifetime;
    return first;
}

void StreamReassembler::clear()
{
    m_streams.clear();
    m_held_bytes = 0;
}

Result<void> AnnouncedStreams::announce(const StreamHeader& header, Clock::time_point now)
{
    // A new header discards what was collected under the same id, even if the header is then
    // refused for its size.
    std::erase_if(m_streams, [&](const Followed& f) { return f.stream_id == header.stream_id; });
    if (header.total_bytes > m_max_message_bytes) {
        return Error("stream error: stream " + std::to_string(header.stream_id) + " announces " +
                     std::to_string(header.total_bytes) + " bytes, more than the largest message of " +
                     std::to_string(m_max_message_bytes));
    }
    drop_expired(now);
    // At the limit the stream announced longest ago gives way, and its later chunks are then
    // treated as not followed.
    if (m_streams.size() >= max_followed) m_streams.pop_front();
    Followed followed;
    followed.stream_id = header.stream_id;
    followed.total_bytes = header.total_bytes;
    followed.announced_at = now;
    m_streams.push_back(std::move(followed));
    return {};
}

bool AnnouncedStreams::follows(std::uint32_t stream_id) const
{
    return std::any_of(m_streams.begin(), m_streams.end(), [&](const Followed& f) { return f.stream_id == stream_id; });
}

std::optional<std::string> AnnouncedStreams::misfit(const Followed& stream, const StreamChunk& chunk)
{
    const std::string index = "chunk " + std::to_string(chunk.index);
    if (chunk.data.size() > chunk_bytes) {
        return index + " carries " + std::to_string(chunk.data.size()) + " bytes, more than " +
               std::to_string(chunk_bytes);
    }
    if (chunk.total == 0 || chunk.total > max_chunks) {
        return index + " gives a total of " + std::to_string(chunk.total) + " chunks, not 1 to " +
               std::to_string(max_chunks);
    }
    // A chunk_total of 0 means that no chunk has been accepted yet; it cannot be a real total,
    // since 0 is refused above.
    if (stream.chunk_total != 0 && chunk.total != stream.chunk_total) {
        return index + " gives a total of " + std::to_string(chunk.total) + " chunks, the first gave " +
               std::to_string(stream.chunk_total);
    }
    if (chunk.index != stream.next_index) {
        return index + " came where chunk " + std::to_string(stream.next_index) + " was due";
    }
    if (stream.collected.size() + chunk.data.size() > stream.total_bytes) return std::string("delivered more");
    return std::nullopt;
}

// Here nullopt means either that the stream is not followed or that it is still incomplete;
// calling follows beforehand tells the two apart.
std::optional<Result<Bytes>> AnnouncedStreams::add(StreamChunk chunk)
{
    auto it = std::find_if(m_streams.begin(), m_streams.end(),
                           [&](const Followed& f) { return f.stream_id == chunk.stream_id; });
    if (it == m_streams.end()) return std::nullopt;
    // Put together now because the error paths below use it after the entry is erased.
    const std::string stream = "stream " + std::to_string(it->stream_id) + " announced " +
                               std::to_string(it->total_bytes) + " bytes but ";
    // A chunk that does not fit ends the stream at once, so what a stream holds never
    // passes what its header announced.
    if (auto fault = misfit(*it, chunk)) {
        m_streams.erase(it);
        return Result<Bytes>(Error(stream + *fault));
    }
    it->chunk_total = chunk.total;
    ++it->next_index;
    it->collected.insert(it->collected.end(), chunk.data.begin(), chunk.data.end());
    // Chunks are accepted in order, so reaching the last index means that all have come. The total
    // is at least 1 after misfit, so the subtraction cannot wrap.
    if (chunk.index != chunk.total - 1) return std::nullopt;

    Followed done = std::move(*it);
    m_streams.erase(it);
    // misfit has already refused any excess, so this catches a stream that ended short, such as
    // 600000 bytes announced and 524289 delivered.
    if (done.collected.size() != done.total_bytes) {
        return Result<Bytes>(Error(stream + "delivered " + std::to_string(done.collected.size())));
    }
    return Result<Bytes>(std::move(done.collected));
}

std::size_t AnnouncedStreams::drop_expired(Clock::time_point now)
{
    return std::erase_if(m_streams, [&](const Followed& f) { return now - f.announced_at >= m_lifetime; });
}

std::optional<AnnouncedStreams::Clock::time_point> AnnouncedStreams::next_expiry() const
{
    std::optional<Clock::time_point> first;
    for (const auto& f : m_streams) {
        if (!first || f.announced_at < *first) first = f.announced_at;
    }
    if (first) *first += m_lifetime;
    return first;
}

std::size_t AnnouncedStreams::held_bytes() const
{
    std::size_t held = 0;
    for (const auto& f : m_streams) held += f.collected.size();
    return held;
}

}  // namespace freenet_api
