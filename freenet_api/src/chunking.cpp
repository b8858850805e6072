#include <freenet_api/chunking.h>

#include <freenet_api/codec.h>

#include <algorithm>
#include <string>
#include <utility>

namespace freenet_api {

using kestrune::Error;
using kestrune::Result;

namespace {

std::size_t chunk_count(std::size_t size) { return (size + chunk_bytes - 1) / chunk_bytes; }

// The piece of `encoded` with the given index, as chunk `index` of `stream_id`.
StreamChunk chunk_of(std::span<const std::uint8_t> encoded, std::uint32_t stream_id, std::uint32_t index)
{
    const std::size_t offset = std::size_t{index} * chunk_bytes;
    const auto piece = encoded.subspan(offset, std::min(chunk_bytes, encoded.size() - offset));
    return StreamChunk{stream_id, index, static_cast<std::uint32_t>(chunk_count(encoded.size())),
                       Bytes(piece.begin(), piece.end())};
}

}  // namespace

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

Result<std::vector<Bytes>> MessageFramer::frame_request(const ClientRequest& request)
{
    Bytes encoded = encode_request(request);
    if (encoded.size() <= max_unchunked_bytes) return std::vector<Bytes>{std::move(encoded)};
    if (encoded.size() > max_chunked_bytes) return too_long(encoded.size());
    std::vector<Bytes> messages;
    for (auto& chunk : split_into_chunks(encoded, m_next_stream_id++)) {
        messages.push_back(encode_request(ClientRequest{std::move(chunk)}));
    }
    return messages;
}

Result<AnswerFrames> MessageFramer::frame_answer(const HostResult& answer)
{
    Bytes encoded = encode_answer(answer);
    if (encoded.size() <= max_unchunked_bytes) return AnswerFrames(std::move(encoded), std::nullopt, std::nullopt);
    if (encoded.size() > max_chunked_bytes) return too_long(encoded.size());
    const std::uint32_t stream_id = m_next_stream_id++;
    std::optional<StreamHeader> header;
    const auto* response = std::get_if<HostResponse>(&answer);
    const auto* contract = response ? std::get_if<ContractResponse>(response) : nullptr;
    if (const auto* get = contract ? std::get_if<GetResponse>(contract) : nullptr) {
        header = StreamHeader{stream_id, encoded.size(),
                              StreamHeader::ContractContent{get->key, get->contract.has_value()}};
    }
    return AnswerFrames(std::move(encoded), std::move(header), stream_id);
}

AnswerFrames::AnswerFrames(Bytes encoded, std::optional<StreamHeader> header, std::optional<std::uint32_t> stream_id)
    : m_encoded(std::move(encoded)), m_header(std::move(header)), m_stream_id(stream_id)
{
}

std::optional<Bytes> AnswerFrames::next()
{
    if (m_done) return std::nullopt;
    if (!m_stream_id) {
        m_done = true;
        return std::exchange(m_encoded, Bytes());
    }
    if (m_header) {
        Bytes announcement = encode_answer(HostResponse{std::move(*m_header)});
        m_header.reset();
        return announcement;
    }
    Bytes message = encode_answer(HostResponse{chunk_of(m_encoded, *m_stream_id, m_next_index)});
    if (++m_next_index == chunk_count(m_encoded.size())) {
        m_done = true;
        m_encoded = Bytes();
    }
    return message;
}

Result<std::optional<Bytes>> StreamReassembler::add(StreamChunk chunk, Clock::time_point now)
{
    const std::string stream = "stream " + std::to_string(chunk.stream_id);
    if (chunk.total == 0) return Error("stream error: " + stream + " announces 0 chunks");
    if (chunk.total > max_chunks) {
        return Error("stream error: " + stream + " announces " + std::to_string(chunk.total) + " chunks, more than " +
                     std::to_string(max_chunks));
    }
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
    if (slot) return Error("stream error: duplicate chunk " + std::to_string(chunk.index) + " of " + stream);
    if (partial.bytes + chunk.data.size() > max_chunked_bytes) {
        return Error("stream error: " + stream + " holds more than " + std::to_string(max_chunked_bytes) + " bytes");
    }
    partial.bytes += chunk.data.size();
    m_held_bytes += chunk.data.size();
    slot = std::move(chunk.data);
    if (++partial.received < partial.slots.size()) return std::optional<Bytes>();

    Bytes joined;
    joined.reserve(partial.bytes);
    for (const auto& piece : partial.slots) joined.insert(joined.end(), piece->begin(), piece->end());
    m_held_bytes -= partial.bytes;
    m_streams.erase(it);
    return std::optional<Bytes>(std::move(joined));
}

std::size_t StreamReassembler::drop_expired(Clock::time_point now)
{
    return std::erase_if(m_streams, [&](const auto& entry) {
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

void AnnouncedStreams::announce(const StreamHeader& header)
{
    std::erase_if(m_streams, [&](const Followed& f) { return f.stream_id == header.stream_id; });
    if (m_streams.size() >= max_followed) m_streams.pop_front();
    m_streams.push_back(Followed{header.stream_id, header.total_bytes, {}, false});
}

bool AnnouncedStreams::follows(std::uint32_t stream_id) const
{
    return std::any_of(m_streams.begin(), m_streams.end(), [&](const Followed& f) { return f.stream_id == stream_id; });
}

std::optional<Result<Bytes>> AnnouncedStreams::add(StreamChunk chunk)
{
    auto it = std::find_if(m_streams.begin(), m_streams.end(),
                           [&](const Followed& f) { return f.stream_id == chunk.stream_id; });
    if (it == m_streams.end()) return std::nullopt;
    // Collect no more than was announced, so a stream that runs long cannot grow without end.
    if (!it->overflowed) {
        if (it->collected.size() + chunk.data.size() > it->total_bytes) {
            it->overflowed = true;
            it->collected = Bytes();
        } else {
            it->collected.insert(it->collected.end(), chunk.data.begin(), chunk.data.end());
        }
    }
    if (chunk.total == 0 || chunk.index != chunk.total - 1) return std::nullopt;

    Followed done = std::move(*it);
    m_streams.erase(it);
    if (done.overflowed || done.collected.size() != done.total_bytes) {
        return Result<Bytes>(Error(
            "stream " + std::to_string(done.stream_id) + " announced " + std::to_string(done.total_bytes) +
            " bytes but " +
            (done.overflowed ? std::string("delivered more") : "delivered " + std::to_string(done.collected.size()))));
    }
    return Result<Bytes>(std::move(done.collected));
}

}  // namespace freenet_api
