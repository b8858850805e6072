// Scalars modulo the group order: the reduction against libsodium's, and the non-adjacent
// forms the verification walks, against their definition.
#include "scalar25519.h"
#include "test_bytes.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <random>
#include <vector>

namespace {

using namespace kestrune_types::detail;
using kestrune_types::testing::from_hex;
using kestrune_types::testing::to_hex;

using Wide = std::array<std::uint8_t, 64>;

// Inputs for both tests: the extremes 0 and 2^512 - 1, numbers around the group order L, where a
// reduction has to subtract L once or not at all, and random ones.
std::vector<Wide> wide_numbers()
{
    std::vector<Wide> numbers;
    Wide zero{};
    numbers.push_back(zero);
    Wide ones{};
    ones.fill(0xff);
    numbers.push_back(ones);
    for (const char* hex : {
             "edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010",  // L
             "ecd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010",  // L - 1
             "eed3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010",  // L + 1
             "0000000000000000000000000000000000000000000000000000000000000010",  // 2^252
             "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",  // 2^256 - 1
         }) {
        // The numbers are little-endian and the hex fills the low 32 bytes, so the zeroed upper
        // half keeps the value as written.
        Wide number{};
        const auto bytes = from_hex(hex);
        std::copy(bytes.begin(), bytes.end(), number.begin());
        numbers.push_back(number);
    }
    // The fixed seed yields the same numbers on each run, so a failure can be repeated.
    std::mt19937 random(252);
    for (int i = 0; i < 200; ++i) {
        Wide number{};
        for (auto& byte : number) byte = static_cast<std::uint8_t>(random());
        numbers.push_back(number);
    }
    return numbers;
}

TEST(Scalar25519, ReductionAgreesWithLibsodium)
{
    // `sodium_init` returns 1 when the library is already set up, and a negative value when it
    // fails.
    ASSERT_GE(sodium_init(), 0);
    for (const Wide& number : wide_numbers()) {
        Scalar expected{};
        Wide copy = number;
        crypto_core_ed25519_scalar_reduce(expected.data(), copy.data());
        EXPECT_EQ(to_hex(scalar_reduce(number)), to_hex(expected)) << to_hex(number);
    }
}

// Digit i times 2^i, summed, in binary.
std::array<int, 256> binary_of(const std::array<std::int8_t, 256>& digits)
{
    std::array<int, 256> bits{};
    long long carry = 0;
    for (int i = 0; i < 256; ++i) {
        // Digits can be negative, so the carry can be a borrow. For the digits -1, 1 the first
        // step gives bit 1 and carry -1 and the second gives 0: the sum is 1, as -1 + 2 is.
        const long long value = digits[i] + carry;
        bits[i] = static_cast<int>(value & 1);
        // Taking the bit off first makes the value even, so the division is exact for negative
        // values too.
        carry = (value - bits[i]) / 2;
    }
    // A carry left over would mean a sum that is negative or does not fit in 256 bits.
    EXPECT_EQ(carry, 0);
    return bits;
}

TEST(Scalar25519, NonAdjacentFormsAddUpToTheScalar)
{
    for (const Wide& number : wide_numbers()) {
        const Scalar scalar = scalar_reduce(number);  // below L < 2^253
        std::array<int, 256> bits{};
        for (int i = 0; i < 256; ++i) bits[i] = (scalar[i / 8] >> (i % 8)) & 1;
        for (const int width : {5, 7}) {
            const auto digits = scalar_naf(scalar, width);
            EXPECT_EQ(binary_of(digits), bits) << to_hex(scalar) << " width " << width;
            // Starts one width below zero so that a digit at position 0 passes the distance check.
            int last = -width;
            for (int i = 0; i < 256; ++i) {
                if (digits[i] == 0) continue;
                EXPECT_EQ(digits[i] % 2 != 0, true) << i;
                // Width 5 allows odd digits from -15 to 15 and width 7 from -63 to 63.
                EXPECT_LT(std::abs(digits[i]), 1 << (width - 1)) << i;
                // Nonzero digits lie at least `width` positions apart, measured from the last one
                // seen.
                EXPECT_GE(i - last, width) << i;
                last = i;
            }
        }
    }
}

}  // namespace
