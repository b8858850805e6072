// An Ed25519 key pair from a one-byte seed, for records that the contracts verify.
#pragma once

#include <kestrune_types/records.h>

#include <gtest/gtest.h>
#include <sodium.h>

#include <array>
#include <cstdint>

namespace contract_tests {

// The seed byte alone determines the key pair, so keys and signatures repeat from run to run. Both
// sign overloads take a copy of the record, replace its signature and return it, leaving the
// caller's record unchanged.
struct Signer {
    std::array<uint8_t, 32> public_key{};
    std::array<uint8_t, 64> secret_key{};

    explicit Signer(uint8_t seed_byte)
    {
        // sodium_init returns 1 when the library is already initialized, so further signers pass
        // this check too; only -1 is a failure.
        EXPECT_GE(sodium_init(), 0);
        std::array<uint8_t, 32> seed;
        seed.fill(seed_byte);
        crypto_sign_seed_keypair(public_key.data(), secret_key.data(), seed.data());
    }

    kestrune::Bytes parameters() const { return kestrune::Bytes(public_key.begin(), public_key.end()); }

    kestrune_types::Signature signature_of(const kestrune::Bytes& message) const
    {
        kestrune_types::Signature signature;
        // The length output is not needed, as a detached Ed25519 signature is 64 bytes long.
        crypto_sign_detached(signature.data(), nullptr, message.data(), message.size(), secret_key.data());
        return signature;
    }

    kestrune_types::PostMetadataHeader sign(kestrune_types::PostMetadataHeader header) const
    {
        header.signature = signature_of(kestrune_types::header_signable_bytes(header));
        return header;
    }

    kestrune_types::PublisherProfile sign(kestrune_types::PublisherProfile profile) const
    {
        profile.signature = signature_of(profile.signable_bytes());
        return profile;
    }
};

}  // namespace contract_tests
