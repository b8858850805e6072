#include <freenet_api/chunking.h>

#include <freenet_api/codec.h>

#include <algorithm>
#include <string>

namespace freenet_api {

using kestrune::Error;
using kestrune::Result;

std::vector<StreamChunk> split_into_chunks(std::span<const std::uint8_t> encoded, std::uint32_t stream_id)
{
    const auto total = static_cast<std::uint32_t>((encoded.size() + chunk_bytes - 1) / chunk_bytes);
    std::vector<StreamChunk> chunks;
    chunks.reserve(total);
    for (std::uint32_t index = 0; index < total; ++index) {
        const auto piece = encoded.subspan(index * chunk_bytes,
                                           std::min(chunk_bytes, encoded.size() - index * chunk_bytes));
        chunks.push_back(StreamChunk{stream_id, index, total, Bytes(piece.begin(), piece.end())});
    }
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

Result<std::vector<Bytes>> MessageFramer::frame_answer(const HostResult& answer)
{
    Bytes encoded = encode_answer(answer);
    if (encoded.size() <= max_unchunked_bytes) return std::vector<Bytes>{std::move(encoded)};
    if (encoded.size() > max_chunked_bytes) return too_long(encoded.size());
    const std::uint32_t stream_id = m_next_stream_id++;
    std::vector<Bytes> messages;
    const auto* response = std::get_if<HostResponse>(&answer);
    const auto* contract = response ? std::get_if<ContractResponse>(response) : nullptr;
    if (const auto* get = contract ? std::get_if<GetResponse>(contract) : nullptr) {
        StreamHeader header{stream_id, encoded.size(),
                            StreamHeader::ContractContent{get->key, get->contract.has_value()}};
        messages.push_back(encode_answer(HostResponse{std::move(header)}));
    }
    for (auto& chunk : split_into_chunks(encoded, stream_id)) {
        messages.push_back(encode_answer(HostResponse{std::move(chunk)}));
    }
    return messages;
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

    std::erase_if(m_streams, [&](const auto& entry) { return now - entry.second.first_arrival >= stream_lifetime; });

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
    partial.bytes += chunk.data.size();
    if (partial.bytes > max_chunked_bytes) {
        return Error("stream error: " + stream + " holds more than " + std::to_string(max_chunked_bytes) + " bytes");
    }
    slot = std::move(chunk.data);
    if (++partial.received < partial.slots.size()) return std::optional<Bytes>();

    Bytes joined;
    joined.reserve(partial.bytes);
    for (const auto& piece : partial.slots) joined.insert(joined.end(), piece->begin(), piece->end());
    m_streams.erase(it);
    return std::optional<Bytes>(std::move(joined));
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
