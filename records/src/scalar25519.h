// Scalars modulo the group order L = 2^252 + 27742317777372353535851937790883648493.
#pragma once

#include <array>
#include <cstdint>

namespace kestrune_types::detail {

using Scalar = std::array<std::uint8_t, 32>;  // little-endian

// Whether the 32 bytes, read as a little-endian number, are below L.
bool scalar_is_canonical(const Scalar& scalar);

// A 64-byte little-endian number (a SHA-512 digest) modulo L.
Scalar scalar_reduce(const std::array<std::uint8_t, 64>& wide);

// Width-w non-adjacent form of a scalar below 2^253 (w from 2 to 8): digit i is 0 or odd
// with |digit| < 2^(w-1), no two non-zero digits closer than w places, and the sum of digit i
// times 2^i is the scalar.
std::array<std::int8_t, 256> scalar_naf(const Scalar& scalar, int width);

}  // namespace kestrune_types::detail
