/*
 * Checks Ed25519 signatures under a strict or an ordinary rule. A VerifyingKey keeps the multiples
 * computed from the decoded key, so checking many signatures with one key decodes it once; the
 * free functions decode it on every call.
 */
#include <kestrune_types/ed25519.h>

#include "ed25519_verify.h"

namespace kestrune_types {

std::optional<VerifyingKey> VerifyingKey::from_bytes(const PublicKey& bytes)
{
    const auto key = detail::decode_key<detail::FieldElement>(bytes);
    if (!key) return std::nullopt;
    // The bytes are kept as given because verification hashes them, and a non-canonical encoding
    // also decodes.
    return VerifyingKey(bytes, key->negated_multiples, key->small_order);
}

bool VerifyingKey::verify_strict(std::span<const std::uint8_t> message, const Signature& signature) const
{
    return detail::verify(detail::Rule::strict, m_bytes, m_multiples, m_small_order, message, signature);
}

bool VerifyingKey::verify_ordinary(std::span<const std::uint8_t> message, const Signature& signature) const
{
    // Skips the small-order checks on the key and R; s must still be canonical.
    return detail::verify(detail::Rule::ordinary, m_bytes, m_multiples, m_small_order, message, signature);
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
