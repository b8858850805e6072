// Bytes as every library passes them: an owned sequence, fixed-length arrays, and the two
// fixed-length values that the records, the stores and the keys all carry. Header-only and
// freestanding like the rest of common/.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace kestrune {

using Bytes = std::vector<std::uint8_t>;

template <std::size_t N>
using ByteArray = std::array<std::uint8_t, N>;

using PublicKey = ByteArray<32>;  // an Ed25519 verifying key as stored, not yet decoded
using PostId = ByteArray<16>;

// An owned copy of borrowed bytes.
inline Bytes bytes_of(std::span<const std::uint8_t> bytes) { return Bytes(bytes.begin(), bytes.end()); }

}  // namespace kestrune
