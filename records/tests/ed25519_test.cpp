/*
 * Holds the strict and ordinary signature checks against libsodium, both on normal signatures and
 * on hand-built ones where the three differ. Many cases obtain a key and a signature, then compare
 * all three answers at once as one Verdicts value. The base fixture initialises libsodium and
 * signs with fresh keys; the derived one adds unusual encodings of the identity point and
 * assembles signatures from scalars, since a normal signing call would not yield them. Two cases
 * go on to PublisherProfile, to show which rule its own check follows and that changed content
 * breaks its signature.
 */
#include <kestrune_types/ed25519.h>

#include "sample_records.h"
#include "test_bytes.h"
#include "verification_vectors.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <random>

namespace {

using namespace kestrune_types;
using namespace kestrune_types::testing;

// The hex must decode to at most N bytes, because the copy is bounded by the input and not by the
// array. Shorter input leaves the tail zero.
template <std::size_t N>
std::array<std::uint8_t, N> array_from_hex(std::string_view hex)
{
    const Bytes bytes = from_hex(hex);
    std::array<std::uint8_t, N> array{};
    std::copy(bytes.begin(), bytes.end(), array.begin());
    return array;
}

// One comparison covers all three answers, so a failure shows which of the checks disagreed
// instead of stopping at the first.
struct Verdicts {
    bool strict = false;
    bool ordinary = false;
    bool libsodium = false;
    bool operator==(const Verdicts&) const = default;
};

// GoogleTest finds this operator through the type's namespace and uses it to print both sides of a
// failed comparison.
std::ostream& operator<<(std::ostream& out, const Verdicts& v)
{
    return out << "{strict " << v.strict << ", ordinary " << v.ordinary << ", libsodium " << v.libsodium << "}";
}

// Runs the same key, message and signature through all three checks. libsodium reports success as
// 0, hence the comparison that turns its result into a bool.
Verdicts verdicts(const PublicKey& key, std::span<const std::uint8_t> message, const Signature& signature)
{
    return {verify_strict(key, message, signature), verify_ordinary(key, message, signature),
            crypto_sign_verify_detached(signature.data(), message.data(), message.size(), key.data()) == 0};
}

class Ed25519 : public ::testing::Test {
protected:
    // sodium_init returns 0 the first time, 1 when the library is already set up and -1 on
    // failure. The derived fixture inherits this function and runs it again for its own suite, so
    // 1 has to pass too.
    static void SetUpTestSuite() { ASSERT_GE(sodium_init(), 0); }

    struct Signed {
        PublicKey key{};
        Signature signature{};
    };
    // A fresh libsodium key pair and its signature over `message`.
    static Signed sign_with_new_key(std::span<const std::uint8_t> message)
    {
        Signed result;
        std::array<std::uint8_t, 64> secret{};
        // libsodium's 64-byte secret key is the seed followed by the public key, so signing needs
        // no separate public key argument.
        crypto_sign_keypair(result.key.data(), secret.data());
        crypto_sign_detached(result.signature.data(), nullptr, message.data(), message.size(), secret.data());
        return result;
    }
};

TEST_F(Ed25519, Rfc8032Vectors)
{
    for (const VerificationVector& vector : rfc8032_vectors) {
        const auto key = array_from_hex<32>(vector.public_key);
        const Bytes message = from_hex(vector.message);
        const auto signature = array_from_hex<64>(vector.signature);
        EXPECT_EQ(verdicts(key, message, signature), (Verdicts{true, true, true})) << vector.public_key;

        // The vector is what libsodium makes from its seed, so the copy above is right.
        Bytes seed = from_hex(vector.secret_key);
        // Derived from the seed alone and compared with the published key, so a typing error in
        // either of the two shows up here.
        std::array<std::uint8_t, 32> derived_key{};
        std::array<std::uint8_t, 64> secret{};
        crypto_sign_seed_keypair(derived_key.data(), secret.data(), seed.data());
        EXPECT_EQ(derived_key, key);
        Signature made{};
        crypto_sign_detached(made.data(), nullptr, message.data(), message.size(), secret.data());
        EXPECT_EQ(made, signature);
    }
}

TEST_F(Ed25519, AgreesWithLibsodiumOnRandomKeysAndMessages)
{
    // The fixed seed repeats the message lengths, contents and flipped bits on each run. The keys
    // come from libsodium's own generator and differ every time.
    std::mt19937 random(11);
    for (int round = 0; round < 40; ++round) {
        // Lengths run from 0 to 299, so an empty message can occur.
        Bytes message(random() % 300);
        for (auto& byte : message) byte = static_cast<std::uint8_t>(random());
        const auto [key, signature] = sign_with_new_key(message);

        ASSERT_EQ(verdicts(key, message, signature), (Verdicts{true, true, true}));

        Signature altered = signature;
        // Flips exactly one bit: in R when the index is below 32, in s otherwise.
        altered[random() % 64] ^= static_cast<std::uint8_t>(1u << (random() % 8));
        ASSERT_EQ(verdicts(key, message, altered), (Verdicts{false, false, false}));

        // An empty message has no byte to change, and the modulo below would divide by zero.
        if (!message.empty()) {
            Bytes other = message;
            other[random() % other.size()] ^= 0x01;
            ASSERT_EQ(verdicts(key, other, signature), (Verdicts{false, false, false}));
        }
        // Only the key is kept; the signature made with it is dropped, so the message and
        // signature stay valid and the key alone is wrong.
        const PublicKey other_key = sign_with_new_key(message).key;
        ASSERT_EQ(verdicts(other_key, message, signature), (Verdicts{false, false, false}));
    }
}

TEST_F(Ed25519, OneDecodedKeyVerifiesManyMessages)
{
    PublicKey key_bytes{};
    std::array<std::uint8_t, 64> secret{};
    crypto_sign_keypair(key_bytes.data(), secret.data());
    // Decoded once and reused for all the messages below, so a check that altered the decoded key
    // would make a later round fail.
    const auto key = VerifyingKey::from_bytes(key_bytes);
    ASSERT_TRUE(key);
    EXPECT_FALSE(key->has_small_order());
    for (int i = 0; i < 5; ++i) {
        const Bytes message = encode(sample_header(i));
        Signature signature{};
        crypto_sign_detached(signature.data(), nullptr, message.data(), message.size(), secret.data());
        EXPECT_TRUE(key->verify_strict(message, signature));
        EXPECT_TRUE(key->verify_ordinary(message, signature));
        // The signature belongs to header i, so the encoding of header i + 1 must be refused. This
        // relies on the two headers encoding differently.
        EXPECT_FALSE(key->verify_strict(encode(sample_header(i + 1)), signature));
    }
}

// Signatures built to sit exactly where the rules differ. Each is valid by the cofactorless
// equation [s]B - [k]A = R unless said otherwise.
class Ed25519EdgeCases : public Ed25519 {
protected:
    // The identity point, canonically; with y = p + 1; with the sign bit set (x = 0).
    const PublicKey identity = array_from_hex<32>("0100000000000000000000000000000000000000000000000000000000000000");
    // The prime is 2^255 - 19, which is ed ff .. ff 7f in little-endian order. Adding one turns
    // the first byte into ee, and the value reduces to y = 1.
    const PublicKey identity_above_prime = array_from_hex<32>(
        "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f");
    // The top bit of the last byte carries the sign of x, not part of y. Here x is 0, which has no
    // negative, so the bit makes this a second spelling of the same point.
    const PublicKey identity_with_sign = array_from_hex<32>(
        "0100000000000000000000000000000000000000000000000000000000000080");
    const Bytes message = from_hex("48656c6c6f");

    // With a key whose multiples are all the identity, (R, s) = ([s]B, s) holds for any s.
    static Signature signature_for_identity_key()
    {
        std::array<std::uint8_t, 32> s{};
        // The scalar is drawn below the group order, so a refusal cannot come from the range check
        // on s.
        crypto_core_ed25519_scalar_random(s.data());
        std::array<std::uint8_t, 32> r{};
        // The variant without clamping is needed because clamping would change the bits of s, and
        // R would then no longer be [s]B for the s stored in the signature. EXPECT is used since
        // ASSERT cannot appear in a function that returns a value.
        EXPECT_EQ(crypto_scalarmult_ed25519_base_noclamp(r.data(), s.data()), 0);
        Signature signature{};
        std::copy(r.begin(), r.end(), signature.begin());
        std::copy(s.begin(), s.end(), signature.begin() + 32);
        return signature;
    }

    // A real key, and a signature with R of small order: s = k a makes [s]B - [k]A the
    // identity, so R must be an encoding of it.
    struct SmallOrderR {
        PublicKey key;
        Signature signature;
    };
    // Works backwards from a chosen R. The hash k depends on R, the key and the message but not on
    // s, so s can be computed last. The result only fits the fixture's message.
    SmallOrderR small_order_r_signature(const PublicKey& r_bytes) const
    {
        std::array<std::uint8_t, 32> seed{};
        randombytes_buf(seed.data(), seed.size());
        SmallOrderR result{};
        std::array<std::uint8_t, 64> secret{};
        crypto_sign_seed_keypair(result.key.data(), secret.data(), seed.data());
        // The libsodium secret key holds the seed and not the scalar, so the scalar is derived
        // again here by hashing the seed.
        std::array<std::uint8_t, 64> expanded{};
        crypto_hash_sha512(expanded.data(), seed.data(), seed.size());
        // Clamping as Ed25519 defines it: clear the low three bits, clear bit 255 and set bit 254.
        // Without it the scalar would not match the public key made from the same seed.
        expanded[0] &= 248;
        expanded[31] &= 127;
        expanded[31] |= 64;
        // The secret scalar is the clamped first half of the expanded seed.
        std::array<std::uint8_t, 64> scalar_wide{};
        // The reduction reads 64 bytes, so the 32-byte scalar is widened with zeros in the high
        // half, which leaves its value unchanged.
        std::copy(expanded.begin(), expanded.begin() + 32, scalar_wide.begin());
        std::array<std::uint8_t, 32> a{};
        crypto_core_ed25519_scalar_reduce(a.data(), scalar_wide.data());

        // k is SHA-512 over R, the key and the message, in that order, reduced by the group order.
        // R goes in as the bytes given, so an unusual spelling of the identity gets its own k and
        // s.
        crypto_hash_sha512_state state;
        crypto_hash_sha512_init(&state);
        crypto_hash_sha512_update(&state, r_bytes.data(), 32);
        crypto_hash_sha512_update(&state, result.key.data(), 32);
        crypto_hash_sha512_update(&state, message.data(), message.size());
        std::array<std::uint8_t, 64> digest{};
        crypto_hash_sha512_final(&state, digest.data());
        std::array<std::uint8_t, 32> k{};
        crypto_core_ed25519_scalar_reduce(k.data(), digest.data());

        std::array<std::uint8_t, 32> s{};
        // With s = k a and A = [a]B, [s]B equals [k]A and the difference is the identity whatever
        // the message is.
        crypto_core_ed25519_scalar_mul(s.data(), k.data(), a.data());
        std::copy(r_bytes.begin(), r_bytes.end(), result.signature.begin());
        std::copy(s.begin(), s.end(), result.signature.begin() + 32);
        return result;
    }
};

TEST_F(Ed25519EdgeCases, SmallOrderKeysPassOnlyTheOrdinaryRule)
{
    // R is a random multiple of B here, so the key is the only unusual part and the strict refusal
    // comes from its small order.
    const Signature signature = signature_for_identity_key();
    EXPECT_EQ(verdicts(identity, message, signature), (Verdicts{false, true, false}));
    // y at or above the prime decodes (libsodium refuses the encoding).
    EXPECT_EQ(verdicts(identity_above_prime, message, signature), (Verdicts{false, true, false}));
    // x of zero with the sign bit set decodes too.
    EXPECT_EQ(verdicts(identity_with_sign, message, signature), (Verdicts{false, true, false}));

    // The profile contract's check is the ordinary rule.
    PublisherProfile profile = sample_profile();
    profile.author_pubkey = identity;
    const Bytes signed_bytes = profile.signable_bytes();
    // Made without looking at signed_bytes. The profile still verifies because its key is the
    // identity, while the strict rule refuses the same key, bytes and signature; that pair of
    // results tells the two rules apart.
    const Signature any = signature_for_identity_key();
    profile.signature = any;
    EXPECT_TRUE(profile.verify_signature());
    EXPECT_FALSE(verify_strict(profile.author_pubkey, signed_bytes, profile.signature));
}

TEST_F(Ed25519EdgeCases, SmallOrderRPassesOnlyTheOrdinaryRule)
{
    // The mirror of the previous case: the key is a normal one and only R has small order.
    const SmallOrderR identity_r = small_order_r_signature(identity);
    EXPECT_EQ(verdicts(identity_r.key, message, identity_r.signature), (Verdicts{false, true, false}));

    // R must be the canonical encoding of the result: the identity written with y = p + 1 or
    // with the sign bit decodes, but the equation compares bytes and so fails under both.
    for (const PublicKey& r : {identity_above_prime, identity_with_sign}) {
        // s is computed for this very spelling of R, so the hash matches. The check still
        // recomputes the identity as 01 00 .. 00, which differs from the bytes in the signature.
        const SmallOrderR other = small_order_r_signature(r);
        EXPECT_EQ(verdicts(other.key, message, other.signature), (Verdicts{false, false, false}));
    }
}

TEST_F(Ed25519EdgeCases, NonCanonicalSIsRefusedByBothRules)
{
    auto [key, signature] = sign_with_new_key(message);
    ASSERT_EQ(verdicts(key, message, signature), (Verdicts{true, true, true}));

    // s + L satisfies the same equation.
    const Bytes order = from_hex("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
    unsigned carry = 0;
    // Adds the little-endian numbers byte by byte. A sum is at most 255 + 255 + 1 = 511, so the
    // carry is 0 or 1: 0x20 + 0xed = 0x10d stores 0x0d and carries 1. Nothing is left over at the
    // end, since twice the order is far below 2^256.
    for (int i = 0; i < 32; ++i) {
        const unsigned sum = signature[32 + i] + order[i] + carry;
        signature[32 + i] = static_cast<std::uint8_t>(sum);
        carry = sum >> 8;
    }
    // R and the message are untouched and the equation still holds, so only the range check on s
    // can refuse this. Without it one signature would have a second valid form.
    EXPECT_EQ(verdicts(key, message, signature), (Verdicts{false, false, false}));
}

TEST_F(Ed25519EdgeCases, KeyDecoding)
{
    EXPECT_TRUE(VerifyingKey::from_bytes(identity));
    EXPECT_TRUE(VerifyingKey::from_bytes(identity)->has_small_order());
    EXPECT_TRUE(VerifyingKey::from_bytes(identity_above_prime));
    EXPECT_TRUE(VerifyingKey::from_bytes(identity_with_sign));

    // y = 2 has no x; the same y written as 2 + p neither.
    const PublicKey no_point = array_from_hex<32>("0200000000000000000000000000000000000000000000000000000000000000");
    const PublicKey no_point_above_prime = array_from_hex<32>(
        "efffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f");
    EXPECT_FALSE(VerifyingKey::from_bytes(no_point));
    EXPECT_FALSE(VerifyingKey::from_bytes(no_point_above_prime));
    // libsodium agrees on the canonical spelling, so the refusal follows from the curve and not
    // from a stricter decoder.
    EXPECT_EQ(crypto_core_ed25519_is_valid_point(no_point.data()), 0);

    // Points of large order whose y is below 19 also have an encoding with y + p; both decode,
    // while libsodium accepts only the canonical one.
    int large_order_points = 0;
    // 0 and 1 belong to points of small order and 2 has no point, so the search starts at 3. It
    // ends at 18 because 19 + p is 2^255 and no longer fits in the 255 bits of y.
    for (std::uint8_t y = 3; y < 19; ++y) {
        PublicKey canonical{};
        canonical[0] = y;
        const auto decoded = VerifyingKey::from_bytes(canonical);
        // Some values of y have no point on the curve; they are skipped, not counted as failures.
        if (!decoded || decoded->has_small_order()) continue;
        ++large_order_points;
        PublicKey above_prime = array_from_hex<32>("edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f");
        // The sum stays within one byte, 0xed + 18 = 0xff at most, so no carry reaches the bytes
        // after it.
        above_prime[0] = static_cast<std::uint8_t>(0xed + y);
        const auto decoded_above = VerifyingKey::from_bytes(above_prime);
        ASSERT_TRUE(decoded_above) << int(y);
        EXPECT_FALSE(decoded_above->has_small_order());
        EXPECT_EQ(crypto_core_ed25519_is_valid_point(above_prime.data()), 0) << int(y);
    }
    // Guards against a loop that skipped every y and so checked nothing.
    EXPECT_GT(large_order_points, 0);

    // The eight points of small order are all recognised.
    for (const char* hex : small_order_points) {
        const auto decoded = VerifyingKey::from_bytes(array_from_hex<32>(hex));
        ASSERT_TRUE(decoded) << hex;
        EXPECT_TRUE(decoded->has_small_order()) << hex;
    }
}

TEST_F(Ed25519EdgeCases, UndecodableRIsRefused)
{
    auto [key, signature] = sign_with_new_key(message);
    // Replaces R with the encoding of y = 2, which KeyDecoding shows to have no point, and leaves
    // s as it was.
    signature[0] = 2;
    for (int i = 1; i < 32; ++i) signature[i] = 0;
    EXPECT_EQ(verdicts(key, message, signature), (Verdicts{false, false, false}));
}

TEST_F(Ed25519, ProfileSignatureCoversEveryField)
{
    PublisherProfile profile = sample_profile();
    // Starts with no avatar, so that setting one later tests the step from absent to present and
    // not just a changed value.
    profile.avatar_freenet_key.reset();
    std::array<std::uint8_t, 64> secret{};
    crypto_sign_keypair(profile.author_pubkey.data(), secret.data());
    // Taken after the key is in place and before the signature is stored. The check below passes
    // only if storing the signature leaves these bytes unchanged.
    const Bytes signed_bytes = profile.signable_bytes();
    crypto_sign_detached(profile.signature.data(), nullptr, signed_bytes.data(), signed_bytes.size(), secret.data());
    EXPECT_TRUE(profile.verify_signature());

    // Each copy keeps the valid key and signature and changes one field, so a refusal can be
    // traced to that field.
    PublisherProfile with_avatar = profile;
    with_avatar.avatar_freenet_key = "AvatarContractId";
    EXPECT_FALSE(with_avatar.verify_signature());
    PublisherProfile renamed = profile;
    renamed.title += "!";
    EXPECT_FALSE(renamed.verify_signature());
    PublisherProfile later = profile;
    later.updated_at += 1;
    EXPECT_FALSE(later.verify_signature());
}

}  // namespace
