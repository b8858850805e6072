// The field arithmetic in both representations: the curve constants and the encoding checked
// against their definitions in each, and the two held against each other on edge-case and
// random elements and on whole signature checks.
#include "ed25519_verify.h"
#include "test_bytes.h"
#include "verification_vectors.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <random>
#include <string>
#include <type_traits>
#include <vector>

namespace {

using namespace kestrune_types;
using namespace kestrune_types::detail;
using kestrune_types::testing::from_hex;
using kestrune_types::testing::to_hex;

// The last law test below runs on Fe alone. If the build picked another representation, that test
// would quietly cover something else, so this stops compilation instead.
static_assert(std::is_same_v<Fe, Limbs51>, "64-bit builds compute on 51-bit limbs");

// Compares canonical encodings and not limbs, because one field element can be held in several
// limb patterns.
template <typename E>
bool equal(const E& a, const E& b)
{
    return fe_to_bytes(a) == fe_to_bytes(b);
}

template <typename E>
class FieldRepresentation : public ::testing::Test {
};
using Representations = ::testing::Types<Limbs10, Limbs51>;
// Each TYPED_TEST below is compiled and run once per representation, with TypeParam naming the one
// in use.
TYPED_TEST_SUITE(FieldRepresentation, Representations);

// The constants are checked by their defining equations, multiplied out so that no division is
// needed: d times 121666 must be -121665.
TYPED_TEST(FieldRepresentation, ConstantsMeanWhatTheyAreCalled)
{
    using E = TypeParam;
    // d = -121665 / 121666
    EXPECT_TRUE(equal(fe_mul(fe_d<E>, fe_small<E>(121666)), fe_neg(fe_small<E>(121665))));
    EXPECT_TRUE(equal(fe_2d<E>, fe_add(fe_d<E>, fe_d<E>)));
    // -1 has two square roots and both satisfy this; the comparison does not settle which one is
    // stored.
    EXPECT_TRUE(equal(fe_square(fe_sqrt_m1<E>), fe_neg(fe_small<E>(1))));
    // y = 4/5, and the point lies on -x^2 + y^2 = 1 + d x^2 y^2.
    const E x = fe_mul(base_point<E>.x, fe_invert(base_point<E>.z));
    // The base point is held with a denominator z, so the affine coordinates are x / z and y / z.
    // Using the stored x and y directly would be right only for z = 1.
    const E y = fe_mul(base_point<E>.y, fe_invert(base_point<E>.z));
    EXPECT_TRUE(equal(fe_mul(y, fe_small<E>(5)), fe_small<E>(4)));
    const E xx = fe_square(x);
    const E yy = fe_square(y);
    EXPECT_TRUE(equal(fe_sub(yy, xx), fe_add(fe_small<E>(1), fe_mul(fe_d<E>, fe_mul(xx, yy)))));
    // This is 4/5 in little-endian form. The last byte 66 has its top bit clear, which selects the
    // even x; the curve equation above accepts either sign, so this line is what fixes it.
    EXPECT_EQ(to_hex(encode(to_projective(base_point<E>))),
              "5866666666666666666666666666666666666666666666666666666666666666");
}

TYPED_TEST(FieldRepresentation, EncodingIsCanonical)
{
    using E = TypeParam;
    // Inputs from p upwards must come out reduced. For example 2^255 - 1 minus p is 18, written as
    // 12 in hex, and p itself becomes 0. The value p - 1 is the largest that stays as it is.
    const struct {
        const char* in;
        std::string out;
    } cases[] = {
        {"edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", std::string(64, '0')},  // p
        {"eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", "01" + std::string(62, '0')},
        {"ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", "12" + std::string(62, '0')},  // 2^255 - 1
        {"ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
         "12" + std::string(62, '0')},  // top bit ignored
        {"ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
         "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"},  // p - 1 stays
    };
    for (const auto& c : cases) EXPECT_EQ(to_hex(fe_to_bytes(fe_from_bytes<E>(hex32(c.in)))), c.out) << c.in;
    // -1 reduces to p - 1, the same bytes as the last row of the table.
    EXPECT_EQ(to_hex(fe_to_bytes(fe_neg(fe_small<E>(1)))), "ec" + std::string(60, 'f') + "7f");
    EXPECT_TRUE(fe_is_zero(fe_sub(fe_small<E>(5), fe_small<E>(5))));
    // fe_small takes negative arguments, and they must land on the same element as negating the
    // positive one.
    EXPECT_TRUE(equal(fe_small<E>(-5), fe_neg(fe_small<E>(5))));
    EXPECT_TRUE(equal(fe_mul(fe_invert(fe_small<E>(7)), fe_small<E>(7)), fe_small<E>(1)));
    // Inverting zero gives zero and does not fail, so a caller that divides has to rule out zero
    // itself.
    EXPECT_TRUE(fe_is_zero(fe_invert(E{})));
}

// Edge-case encodings (zero, one, values near p, non-canonical ones at or above p, all ones)
// and random ones with and without the ignored top bit.
std::vector<Fe32> test_encodings()
{
    // The pair 2^51 - 1 and 2^51 sits on either side of the first limb boundary in the 51-bit
    // form, where a lost carry would show. With 13 fixed entries and 40 random ones, the tests
    // that pair them all run 53 * 53 = 2809 combinations.
    std::vector<Fe32> encodings;
    for (const char* hex : {
             "0000000000000000000000000000000000000000000000000000000000000000",  // 0
             "0100000000000000000000000000000000000000000000000000000000000000",  // 1
             "1300000000000000000000000000000000000000000000000000000000000000",  // 19
             "ebffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // p - 2
             "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // p - 1
             "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // p
             "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // p + 1
             "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // 2^255 - 1
             "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",  // all ones
             "ffffffffffff0700000000000000000000000000000000000000000000000000",  // 2^51 - 1
             "0000000000000800000000000000000000000000000000000000000000000000",  // 2^51
             "00000000000000000000000000000000000000000000000000000000000000c0",  // 2^254 + top bit
             "b0a00e4a271beec478e42fad0618432fa7d7fb3d99004d2b0bdfc14f8024832b",  // sqrt(-1)
         })
        encodings.push_back(hex32(hex));
    // The fixed seed makes a failing element appear again on the next run.
    std::mt19937_64 random(25519);
    for (int i = 0; i < 40; ++i) {
        Fe32 bytes{};
        for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random());
        encodings.push_back(bytes);
    }
    return encodings;
}

// Every operation, and sums of up to four results into a product (the most the arithmetic
// allows), on both representations from the same bytes: the canonical encodings must match.
TEST(FieldRepresentations, AgreeOnEveryOperation)
{
    const auto encodings = test_encodings();
    // The two arguments have different types and cannot be compared directly, so the shared
    // 32-byte encoding is the common ground.
    auto same = [](const auto& ten, const auto& fifty_one) { return fe_to_bytes(ten) == fe_to_bytes(fifty_one); };
    for (const Fe32& a_bytes : encodings) {
        const auto a10 = fe_from_bytes<Limbs10>(a_bytes);
        const auto a51 = fe_from_bytes<Limbs51>(a_bytes);
        const std::string name = to_hex(a_bytes);
        // Stops the test if loading already differs, since the comparisons after it would then
        // only repeat that error.
        ASSERT_TRUE(same(a10, a51)) << name;
        EXPECT_TRUE(same(fe_square(a10), fe_square(a51))) << name;
        EXPECT_TRUE(same(fe_neg(a10), fe_neg(a51))) << name;
        EXPECT_TRUE(same(fe_invert(a10), fe_invert(a51))) << name;
        EXPECT_TRUE(same(fe_pow_p58(a10), fe_pow_p58(a51))) << name;
        EXPECT_EQ(fe_is_negative(a10), fe_is_negative(a51)) << name;
        EXPECT_EQ(fe_is_zero(a10), fe_is_zero(a51)) << name;
        // Runs over ordered pairs, an element with itself included, so subtraction is tried in
        // both directions and a - a is covered.
        for (const Fe32& b_bytes : encodings) {
            const auto b10 = fe_from_bytes<Limbs10>(b_bytes);
            const auto b51 = fe_from_bytes<Limbs51>(b_bytes);
            const std::string names = name + " and " + to_hex(b_bytes);
            ASSERT_TRUE(same(fe_add(a10, b10), fe_add(a51, b51))) << names;
            ASSERT_TRUE(same(fe_sub(a10, b10), fe_sub(a51, b51))) << names;
            ASSERT_TRUE(same(fe_mul(a10, b10), fe_mul(a51, b51))) << names;
            // Adds up four loaded values with no multiplication between them, so the limbs grow as
            // large as a product may receive. A carry that overflows only on such operands would
            // not show in the plain products above.
            const auto sum4_10 = fe_add(fe_add(a10, b10), fe_add(a10, b10));
            const auto sum4_51 = fe_add(fe_add(a51, b51), fe_add(a51, b51));
            ASSERT_TRUE(same(fe_mul(sum4_10, sum4_10), fe_mul(sum4_51, sum4_51))) << names;
            ASSERT_TRUE(same(fe_square(sum4_10), fe_square(sum4_51))) << names;
            // The doubled operands test subtraction on larger limbs than freshly loaded ones have.
            ASSERT_TRUE(same(fe_sub(fe_add(a10, a10), fe_add(b10, b10)), fe_sub(fe_add(a51, a51), fe_add(b51, b51))))
                << names;
        }
    }
}

// a (1/a) = 1 and (a + b)^2 = a^2 + 2ab + b^2 in the build's own representation: an error
// that both shared would show here.
TEST(FieldRepresentations, BuildRepresentationKeepsTheFieldLaws)
{
    const auto encodings = test_encodings();
    for (const Fe32& a_bytes : encodings) {
        const Fe a = fe_from_bytes<Fe>(a_bytes);
        // Zero has no inverse. It occurs more than once in the list, since the encoding of p loads
        // as zero too, so the value is tested and not the bytes.
        if (!fe_is_zero(a)) {
            EXPECT_TRUE(equal(fe_mul(a, fe_invert(a)), fe_small<Fe>(1))) << to_hex(a_bytes);
        }
        for (const Fe32& b_bytes : encodings) {
            const Fe b = fe_from_bytes<Fe>(b_bytes);
            const Fe ab = fe_mul(a, b);
            // 2ab is written as ab + ab, so the right side is a sum of four products while the
            // left side squares a sum. The two reach the same element along different paths
            // through the arithmetic.
            EXPECT_TRUE(equal(fe_square(fe_add(a, b)), fe_add(fe_add(fe_square(a), fe_add(ab, ab)), fe_square(b))));
        }
    }
}

// The hex must stand for at most N bytes; with fewer the rest of the array stays zero.
template <std::size_t N>
std::array<std::uint8_t, N> array_from_hex(const char* hex)
{
    const Bytes bytes = from_hex(hex);
    std::array<std::uint8_t, N> array{};
    std::copy(bytes.begin(), bytes.end(), array.begin());
    return array;
}

// Absent when the key does not decode.
template <typename E>
std::optional<bool> verdict(Rule rule, const PublicKey& key, std::span<const std::uint8_t> message,
                            const Signature& signature)
{
    // Decoding runs in E as well, so a difference between the representations in recovering the
    // point also reaches the verdict.
    const auto decoded = decode_key<E>(key);
    if (!decoded) return std::nullopt;
    // The key's own bytes go in beside the decoded multiples because the Ed25519 hash covers the
    // encoding as it was given. Encoding the point again would change the hash for a key in
    // non-canonical form.
    return verify(rule, key, decoded->negated_multiples, decoded->small_order, message, signature);
}

// Checks agreement only: two absent verdicts are equal, so a key that neither side decodes passes.
// Callers that need a certain answer compare it with true or false themselves.
void expect_same_verdicts(const PublicKey& key, std::span<const std::uint8_t> message, const Signature& signature,
                          const std::string& name)
{
    EXPECT_EQ(verdict<Limbs10>(Rule::strict, key, message, signature),
              verdict<Limbs51>(Rule::strict, key, message, signature))
        << name;
    EXPECT_EQ(verdict<Limbs10>(Rule::ordinary, key, message, signature),
              verdict<Limbs51>(Rule::ordinary, key, message, signature))
        << name;
}

TEST(FieldRepresentations, AgreeOnSignatures)
{
    ASSERT_GE(sodium_init(), 0);
    for (const auto& vector : kestrune_types::testing::rfc8032_vectors) {
        const auto key = array_from_hex<32>(vector.public_key);
        const Bytes message = from_hex(vector.message);
        auto signature = array_from_hex<64>(vector.signature);
        // An absent verdict does not equal true, so a key that fails to decode fails here as well.
        EXPECT_EQ(verdict<Limbs10>(Rule::strict, key, message, signature), true) << vector.public_key;
        expect_same_verdicts(key, message, signature, vector.public_key);
        // Flips one bit inside R and leaves s alone, so the refusal comes from R and not from the
        // range check on s.
        signature[3] ^= 4;
        EXPECT_EQ(verdict<Limbs10>(Rule::strict, key, message, signature), false) << vector.public_key;
        expect_same_verdicts(key, message, signature, vector.public_key);
    }

    // Keys of small order, written canonically and not: the decoded points and the small-order
    // verdicts must match too.
    const Bytes message = from_hex("48656c6c6f");
    for (const char* hex : kestrune_types::testing::small_order_points) {
        const auto key = array_from_hex<32>(hex);
        const auto ten = decode_key<Limbs10>(key);
        const auto fifty_one = decode_key<Limbs51>(key);
        // Both sides must agree on whether the key decodes before either is dereferenced; the line
        // after it then needs to test only one of them.
        ASSERT_EQ(ten.has_value(), fifty_one.has_value()) << hex;
        if (!ten) continue;
        EXPECT_EQ(ten->small_order, fifty_one->small_order) << hex;
        // The points live in different field types, so they are compared by their encodings, which
        // also removes the choice of denominator.
        EXPECT_EQ(encode(to_projective(ten->point)), encode(to_projective(fifty_one->point))) << hex;
        Signature signature{};
        // With s = 0 the term [s]B vanishes and the equation becomes -[k]A = R among points of
        // small order. Whether it holds depends on the hash, so no fixed verdict is expected, only
        // the same one from both.
        std::copy(key.begin(), key.end(), signature.begin());  // R of small order, s = 0
        expect_same_verdicts(key, message, signature, hex);
    }

    std::mt19937 random(19);
    // Lengths from 0 to 199 are tried, each with a new key. The seed above repeats the texts and
    // flipped bits but not the keys, which libsodium draws itself.
    for (int round = 0; round < 20; ++round) {
        Bytes text(random() % 200);
        for (auto& byte : text) byte = static_cast<std::uint8_t>(random());
        PublicKey key{};
        std::array<std::uint8_t, 64> secret{};
        crypto_sign_keypair(key.data(), secret.data());
        Signature signature{};
        crypto_sign_detached(signature.data(), nullptr, text.data(), text.size(), secret.data());
        // The genuine signature is checked against true in both representations, because agreement
        // alone would also be met if both refused it.
        EXPECT_EQ(verdict<Limbs10>(Rule::strict, key, text, signature), true);
        EXPECT_EQ(verdict<Limbs51>(Rule::strict, key, text, signature), true);
        // The flipped bit may fall in R or in s, so different refusal paths are reached from round
        // to round.
        signature[random() % 64] ^= static_cast<std::uint8_t>(1u << (random() % 8));
        expect_same_verdicts(key, text, signature, "altered random signature");
    }
}

}  // namespace
