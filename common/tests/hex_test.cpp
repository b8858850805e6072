/*
 * Exercises the hex encoder and the fixed-length decoder in both directions, then the decoder's
 * two refusals with their exact messages.
 */
#include <kestrune/hex.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kestrune {
namespace {

TEST(Hex, EncodesLowerCaseAndDecodesEitherCase)
{
    std::array<std::uint8_t, 16> bytes{};
    for (std::uint8_t i = 0; i < 16; ++i) bytes[i] = i;
    EXPECT_EQ(hex::encode(bytes), "000102030405060708090a0b0c0d0e0f");
    EXPECT_EQ(*hex::decode_array<16>("000102030405060708090A0B0C0D0E0F"), bytes);

    std::array<std::uint8_t, 32> key{};
    key.fill(0xab);
    // The replace swaps all 64 filler characters for the encoded key, so the decoder reads
    // "abab...".
    EXPECT_EQ(*hex::decode_array<32>(std::string(64, 'a').replace(0, 64, hex::encode(key))), key);

    EXPECT_EQ(hex::encode(std::vector<std::uint8_t>{0x00, 0x0A, 0xFF}), "000aff");
    EXPECT_EQ(hex::encode(std::vector<std::uint8_t>{}), "");
}

TEST(Hex, RefusesWrongLengthsAndDigits)
{
    // The decoder compares the length in bytes before it looks at a digit, so the last four
    // entries, all 32 bytes long, get past that check and fail on a character. A sign or a space
    // counts as a bad digit.
    const std::pair<std::string, std::string> cases[] = {
        {std::string(31, '0'), "expected 32 hex chars, got 31"},
        {std::string(33, '0'), "expected 32 hex chars, got 33"},
        {std::string(30, '0') + "\xc3\xa9", "invalid digit found in string"},  // 32 bytes, one two-byte char
        {std::string(31, '0') + "g", "invalid digit found in string"},
        {"+" + std::string(31, '0'), "invalid digit found in string"},
        {std::string(15, '0') + " " + std::string(16, '0'), "invalid digit found in string"},
    };
    for (const auto& [text, error] : cases) {
        auto decoded = hex::decode_array<16>(text);
        ASSERT_FALSE(decoded) << text;
        EXPECT_EQ(decoded.error().message(), error);
    }
    // 63 zeros and a two-byte character make 65 bytes, so the length is refused first.
    auto long_key = hex::decode_array<32>(std::string(63, '0') + "\xc3\xa9");
    ASSERT_FALSE(long_key);
    EXPECT_EQ(long_key.error().message(), "expected 64 hex chars, got 65");
}

}  // namespace
}  // namespace kestrune
