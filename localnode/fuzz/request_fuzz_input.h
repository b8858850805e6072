// The input layout of the stand-in node's request fuzzer, shared with its seed writer: a
// sequence of records, each one byte naming what arrives, a two-byte little-endian length and
// that many bytes.
#pragma once

#include <cstdint>
#include <vector>

namespace localnode::fuzzing {

enum class Arrival : std::uint8_t {
    client_message = 0,  // a WebSocket message on the client path (a peer's requests come so too)
    peer_answer = 1,     // an answer on this node's own link to a peer
    handshake = 2,       // a request target, then optionally '\n' and an Origin header
};

inline void append_record(std::vector<std::uint8_t>& input, Arrival arrival, const std::vector<std::uint8_t>& bytes)
{
    input.push_back(static_cast<std::uint8_t>(arrival));
    input.push_back(static_cast<std::uint8_t>(bytes.size()));
    input.push_back(static_cast<std::uint8_t>(bytes.size() >> 8));
    input.insert(input.end(), bytes.begin(), bytes.end());
}

}  // namespace localnode::fuzzing
