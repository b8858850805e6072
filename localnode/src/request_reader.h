// What one WebSocket message from a client or a linked peer comes to: a whole request, nothing
// yet (a chunk of a longer request), or a fault that the connection answers with a
// deserialization failure and then goes on.
#pragma once

#include <freenet_api/chunking.h>
#include <freenet_api/messages.h>

#include <span>
#include <string>
#include <variant>

namespace localnode {

struct RequestFault {
    // What the log line names ("undecodable request", "bad request chunk"); empty when the
    // fault is not logged.
    std::string what;
    std::string cause;  // the text of the failure answer
};

struct AwaitingChunks {};

using ReadRequest = std::variant<freenet_api::ClientRequest, AwaitingChunks, RequestFault>;

ReadRequest read_request(std::span<const std::uint8_t> message, freenet_api::StreamReassembler& reassembler,
                         freenet_api::StreamReassembler::Clock::time_point now);

}  // namespace localnode
