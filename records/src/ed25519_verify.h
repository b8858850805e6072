// The verification equation on either field representation; ed25519.cpp uses the build's
// own (FieldElement), tests run both.
#pragma once

#include <kestrune_types/ed25519.h>
#include <kestrune_types/sha512.h>

#include "edwards25519.h"
#include "scalar25519.h"

namespace kestrune_types::detail {

enum class Rule { strict, ordinary };

// [s]B - [k]A, from the top digit down: one doubling per bit, one addition per non-zero digit.
// `key_multiples` are those of -A.
template <typename E>
ProjectivePoint<E> base_minus_key_multiple(const Scalar& s, const Scalar& k, const OddMultiples<E>& key_multiples)
{
    const auto s_digits = scalar_naf(s, base_naf_width);
    const auto k_digits = scalar_naf(k, key_naf_width);

    int i = 255;
    while (i >= 0 && s_digits[i] == 0 && k_digits[i] == 0) --i;
    ProjectivePoint<E> result = identity_projective<E>();
    for (; i >= 0; --i) {
        CompletedPoint<E> sum = double_point(result);
        if (k_digits[i] > 0)
            sum = add(to_extended(sum), key_multiples[k_digits[i] / 2]);
        else if (k_digits[i] < 0)
            sum = subtract(to_extended(sum), key_multiples[-k_digits[i] / 2]);
        if (s_digits[i] > 0)
            sum = add(to_extended(sum), base_odd_multiples<E>[s_digits[i] / 2]);
        else if (s_digits[i] < 0)
            sum = subtract(to_extended(sum), base_odd_multiples<E>[-s_digits[i] / 2]);
        result = to_projective(sum);
    }
    return result;
}

template <typename E>
bool verify(Rule rule, const PublicKey& key_bytes, const OddMultiples<E>& key_multiples, bool key_small_order,
            std::span<const std::uint8_t> message, const Signature& signature)
{
    Fe32 r_bytes{};
    Scalar s{};
    for (int i = 0; i < 32; ++i) {
        r_bytes[i] = signature[i];
        s[i] = signature[32 + i];
    }
    if (!scalar_is_canonical(s)) return false;
    if (rule == Rule::strict && key_small_order) return false;

    Sha512 hash;
    hash.update(r_bytes);
    hash.update(key_bytes);
    hash.update(message);
    const Scalar k = scalar_reduce(hash.finish());

    const ProjectivePoint<E> result = base_minus_key_multiple(s, k, key_multiples);
    if (encode(result) != r_bytes) return false;
    // R is now the canonical encoding of the result, so it decodes, and to that very point:
    // the strict rule's checks on R need no decoding of it.
    return rule == Rule::ordinary || !has_small_order(result);
}

// The key's point, the multiples of its negative that verifications add, and whether it has
// small order; absent when the bytes are no curve point.
template <typename E>
struct DecodedKey {
    Point<E> point;
    OddMultiples<E> negated_multiples;
    bool small_order;
};

template <typename E>
std::optional<DecodedKey<E>> decode_key(const PublicKey& bytes)
{
    const auto point = decode<E>(bytes);
    if (!point) return std::nullopt;
    return DecodedKey<E>{*point, odd_multiples(negate(*point)), has_small_order(*point)};
}

}  // namespace kestrune_types::detail
