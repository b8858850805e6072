/*
 * Decodes one message, feeds a chunk to the reassembler, and decodes the joined bytes once a
 * stream is complete.
 */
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
    // ends_session stays false here, so an undecodable message is answered and the connection goes
    // on.
    if (!request) return RequestFault{"undecodable request", request.error().message()};
    auto* chunk = std::get_if<freenet_api::StreamChunk>(&request->body);
    if (!chunk) return WholeRequest{std::move(request).value(), message.size()};

    auto joined = reassembler.add(std::move(*chunk), now);
    if (!joined) return stream_error(joined.error().message());
    if (!*joined) return AwaitingChunks{};
    auto whole = freenet_api::decode_request(**joined);
    // An empty what keeps this fault out of the log; the client still gets the cause.
    if (!whole) return RequestFault{"", whole.error().message()};
    return WholeRequest{std::move(whole).value(), (*joined)->size()};
}

}  // namespace localnode
