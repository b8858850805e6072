#include "request_reader.h"

#include <freenet_api/codec.h>

namespace localnode {

namespace {

RequestFault stream_error(std::string cause) { return RequestFault{"bad request chunk", std::move(cause), true}; }

}  // namespace

ReadRequest read_request(std::span<const std::uint8_t> message, freenet_api::StreamReassembler& reassembler,
                         freenet_api::StreamReassembler::Clock::time_point now)
{
    auto request = freenet_api::decode_request(message);
    if (!request) return RequestFault{"undecodable request", request.error().message()};
    auto* chunk = std::get_if<freenet_api::StreamChunk>(&request->body);
    if (!chunk) return WholeRequest{std::move(request).value(), message.size()};

    const std::string stream = "stream " + std::to_string(chunk->stream_id);
    if (chunk->data.size() > freenet_api::chunk_bytes) {
        return stream_error("stream error: a chunk of " + stream + " carries " + std::to_string(chunk->data.size()) +
                            " bytes, more than " + std::to_string(freenet_api::chunk_bytes));
    }
    if (reassembler.held_bytes() + chunk->data.size() > freenet_api::max_chunked_bytes) {
        return stream_error("stream error: the partial streams would hold more than " +
                            std::to_string(freenet_api::max_chunked_bytes) + " bytes with a chunk of " + stream);
    }
    auto joined = reassembler.add(std::move(*chunk), now);
    if (!joined) return stream_error(joined.error().message());
    if (!*joined) return AwaitingChunks{};
    auto whole = freenet_api::decode_request(**joined);
    if (!whole) return RequestFault{"", whole.error().message()};
    return WholeRequest{std::move(whole).value(), (*joined)->size()};
}

}  // namespace localnode
