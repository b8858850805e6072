// The node's native encoding of requests and answers, in both directions: the delegate
// encodes requests and decodes answers, the stand-in node the reverse.
//
// One WebSocket message carries one encoded message; bytes after a complete message are
// ignored. Chunking of long messages is chunking.h's business.
#pragma once

#include <freenet_api/messages.h>
#include <kestrune/result.h>

#include <span>

namespace freenet_api {

Bytes encode_request(const ClientRequest& request);
kestrune::Result<ClientRequest> decode_request(std::span<const std::uint8_t> message);

Bytes encode_answer(const HostResult& answer);
kestrune::Result<HostResult> decode_answer(std::span<const std::uint8_t> message);

Bytes encode_update_data(const UpdateData& data);
kestrune::Result<UpdateData> decode_update_data(std::span<const std::uint8_t> encoded);

// Convenience for the common shapes.
inline ClientRequest contract_request(ContractRequest request) { return ClientRequest{std::move(request)}; }
// Built in place: a HostResponse temporary moved into the HostResult makes g++ 12 warn, falsely,
// that the other alternatives' members may be used uninitialized when it is destroyed.
inline HostResult contract_answer(ContractResponse response)
{
    return HostResult(std::in_place_type<HostResponse>, std::in_place_type<ContractResponse>, std::move(response));
}

// The node-diagnostics query the delegate sends: node and network information, nothing else.
ClientRequest node_diagnostics_request();

}  // namespace freenet_api
