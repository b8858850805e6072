// What one WebSocket message from a client or a linked peer comes to: a whole request, nothing
// yet (a chunk of a longer request), or a fault that the connection answers with a
// deserialization failure; a fault of the stream rules then ends the connection, any other
// lets it go on.
#pragma once

#include <freenet_api/chunking.h>
#include <freenet_api/messages.h>

#include <cstddef>
#include <span>
#include <string>
#include <variant>

namespace localnode {

struct RequestFault {
    // What the log line names ("undecodable request", "bad request chunk"); empty when the
    // fault is not logged.
    std::string what;
    std::string cause;  // the text of the failure answer
    bool ends_session = false;
};

struct WholeRequest {
    freenet_api::ClientRequest request;
    std::size_t bytes = 0;  // of the encoding it was decoded from
};

struct AwaitingChunks {};

using ReadRequest = std::variant<WholeRequest, AwaitingChunks, RequestFault>;

// Besides the reassembler's own rules, a client's chunk carries at most one chunk's data, and
// its partial streams together hold at most one longest message: a client sends one request's
// chunks at a time, so more is no request of a client that follows the rules.
ReadRequest read_request(std::span<const std::uint8_t> message, freenet_api::StreamReassembler& reassembler,
                         freenet_api::StreamReassembler::Clock::time_point now);

}  // namespace localnode
