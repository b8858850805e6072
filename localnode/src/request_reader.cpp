#include "request_reader.h"

#include <freenet_api/codec.h>

namespace localnode {

ReadRequest read_request(std::span<const std::uint8_t> message, freenet_api::StreamReassembler& reassembler,
                         freenet_api::StreamReassembler::Clock::time_point now)
{
    auto request = freenet_api::decode_request(message);
    if (!request) return RequestFault{"undecodable request", request.error().message()};
    auto* chunk = std::get_if<freenet_api::StreamChunk>(&request->body);
    if (!chunk) return std::move(request).value();

    auto joined = reassembler.add(std::move(*chunk), now);
    if (!joined) return RequestFault{"bad request chunk", joined.error().message()};
    if (!*joined) return AwaitingChunks{};
    auto whole = freenet_api::decode_request(**joined);
    if (!whole) return RequestFault{"", whole.error().message()};
    return std::move(whole).value();
}

}  // namespace localnode
