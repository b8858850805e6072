#include <kestrune_types/ed25519.h>
#include <kestrune_types/sha512.h>

#include "edwards25519.h"
#include "scalar25519.h"

namespace kestrune_types {

namespace {

using namespace detail;

enum class Rule { strict, ordinary };

// [s]B - [k]A, from the top digit down: one doubling per bit, one addition per non-zero digit.
ProjectivePoint base_minus_key_multiple(const Scalar& s, const Scalar& k, const Point& key)
{
    const OddMultiples key_multiples = odd_multiples(negate(key));
    const auto s_digits = scalar_naf(s);
    const auto k_digits = scalar_naf(k);

    int i = 255;
    while (i >= 0 && s_digits[i] == 0 && k_digits[i] == 0) --i;
    ProjectivePoint result = identity_projective();
    for (; i >= 0; --i) {
        CompletedPoint sum = double_point(result);
        if (k_digits[i] > 0)
            sum = add(to_extended(sum), key_multiples[k_digits[i] / 2]);
        else if (k_digits[i] < 0)
            sum = subtract(to_extended(sum), key_multiples[-k_digits[i] / 2]);
        if (s_digits[i] > 0)
            sum = add(to_extended(sum), base_odd_multiples[s_digits[i] / 2]);
        else if (s_digits[i] < 0)
            sum = subtract(to_extended(sum), base_odd_multiples[-s_digits[i] / 2]);
        result = to_projective(sum);
    }
    return result;
}

bool verify(Rule rule, const PublicKey& key_bytes, const Point& key, bool key_small_order,
            std::span<const std::uint8_t> message, const Signature& signature)
{
    Fe32 r_bytes{};
    Scalar s{};
    for (int i = 0; i < 32; ++i) {
        r_bytes[i] = signature[i];
        s[i] = signature[32 + i];
    }
    if (!scalar_is_canonical(s)) return false;
    if (rule == Rule::strict) {
        const auto r_point = decode(r_bytes);
        if (!r_point || has_small_order(*r_point) || key_small_order) return false;
    }

    Sha512 hash;
    hash.update(r_bytes);
    hash.update(key_bytes);
    hash.update(message);
    const Scalar k = scalar_reduce(hash.finish());

    return encode(base_minus_key_multiple(s, k, key)) == r_bytes;
}

}  // namespace

std::optional<VerifyingKey> VerifyingKey::from_bytes(const PublicKey& bytes)
{
    const auto point = decode(bytes);
    if (!point) return std::nullopt;
    return VerifyingKey(bytes, *point, detail::has_small_order(*point));
}

bool VerifyingKey::verify_strict(std::span<const std::uint8_t> message, const Signature& signature) const
{
    return verify(Rule::strict, m_bytes, m_point, m_small_order, message, signature);
}

bool VerifyingKey::verify_ordinary(std::span<const std::uint8_t> message, const Signature& signature) const
{
    return verify(Rule::ordinary, m_bytes, m_point, m_small_order, message, signature);
}

bool verify_strict(const PublicKey& public_key, std::span<const std::uint8_t> message, const Signature& signature)
{
    const auto key = VerifyingKey::from_bytes(public_key);
    return key && key->verify_strict(message, signature);
}

bool verify_ordinary(const PublicKey& public_key, std::span<const std::uint8_t> message, const Signature& signature)
{
    const auto key = VerifyingKey::from_bytes(public_key);
    return key && key->verify_ordinary(message, signature);
}

}  // namespace kestrune_types
