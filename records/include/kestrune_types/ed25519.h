// Ed25519 signature verification (RFC 8032) in two rules, on one implementation:
//
// - strict, for everything the delegate service reads from the network: s must be below the
//   group order, R must decode to a curve point, neither R nor the public key may be a point
//   of small order (order dividing 8), and [s]B - [k]A must encode to exactly R, with no
//   cofactor multiplication;
// - ordinary, for the publisher profile contract: the same without the checks on R, so
//   small-order keys and R values pass when the equation holds.
//
// Both decode a public key leniently: y is taken modulo the field prime (encodings of y at or
// above the prime are accepted) and an x of zero with the sign bit set is accepted; only a y
// for which no x exists fails. The hash covers the 32 key bytes as given.
//
// Verification uses public data only and so runs in variable time. Signing is not here: the
// delegate service signs with libsodium.
#pragma once

#include <kestrune_types/records.h>

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace kestrune_types {

namespace detail {
// A field element modulo 2^255 - 19 in ten signed limbs of 26 and 25 bits alternately, for
// targets without a 64 x 64 -> 128-bit product (wasm32).
struct Limbs10 {
    std::array<std::int32_t, 10> limbs{};
};
// The same in five unsigned limbs of 51 bits, for 64-bit targets.
struct Limbs51 {
    std::array<std::uint64_t, 5> limbs{};
};
// The representation this build computes in; the other one exists only to be compared with.
#if defined(__SIZEOF_INT128__) && !defined(__wasm__)
#define KESTRUNE_TYPES_FIELD_LIMBS51 1
using FieldElement = Limbs51;
#else
using FieldElement = Limbs10;
#endif
// A curve point in extended coordinates: x = X/Z, y = Y/Z, x*y = T/Z.
template <typename Fe>
struct ExtendedPoint {
    Fe x, y, z, t;
};
// A point in the form it is added in: Y+X, Y-X, Z and 2dT.
template <typename Fe>
struct CachedPoint {
    Fe y_plus_x, y_minus_x, z, t2d;
};
// -A, -3A, ..., -15A of a key A, the multiples a verification adds.
using KeyMultiples = std::array<CachedPoint<FieldElement>, 8>;
}  // namespace detail

// A public key decoded once, for verifying many signatures by the same publisher: it keeps
// the multiples of the key point that every verification adds.
class VerifyingKey {
public:
    // Absent when the bytes are no point of the curve.
    static std::optional<VerifyingKey> from_bytes(const PublicKey& bytes);

    const PublicKey& bytes() const { return m_bytes; }
    bool has_small_order() const { return m_small_order; }

    bool verify_strict(std::span<const std::uint8_t> message, const Signature& signature) const;
    bool verify_ordinary(std::span<const std::uint8_t> message, const Signature& signature) const;

private:
    VerifyingKey(const PublicKey& bytes, const detail::KeyMultiples& multiples, bool small_order)
        : m_bytes(bytes), m_multiples(multiples), m_small_order(small_order)
    {
    }

    PublicKey m_bytes;
    detail::KeyMultiples m_multiples;
    bool m_small_order;
};

// The same for a key used once; a key that is no curve point verifies nothing.
bool verify_strict(const PublicKey& public_key, std::span<const std::uint8_t> message, const Signature& signature);
bool verify_ordinary(const PublicKey& public_key, std::span<const std::uint8_t> message, const Signature& signature);

}  // namespace kestrune_types
