/*
 * Checks the base58 codec against fixed pairs, refused characters and an external tool.
 */
#include <freenet_keys/base58.h>

#include "tool.h"

#include <gtest/gtest.h>

#include <random>

namespace {

using freenet_keys::base58_decode;
using freenet_keys::base58_encode;

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

TEST(Base58, KnownTexts)
{
    struct Case {
        std::vector<std::uint8_t> bytes;
        std::string text;
    };
    const std::vector<Case> cases = {
        {{}, ""},
        {{0x00}, "1"},
        {{0x00, 0x00}, "11"},
        {{0x00, 0x00, 'h', 'e', 'l', 'l', 'o'}, "11Cn8eVZg"},
        {bytes_of("hello"), "Cn8eVZg"},
        {{0x3a}, "21"},
        {{0xff, 0xff}, "LUv"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(base58_encode(c.bytes), c.text);
        EXPECT_EQ(base58_decode(c.text), c.bytes) << c.text;
    }
}

TEST(Base58, RefusesCharactersOutsideTheAlphabet)
{
    // Covers the four look-alikes left out of the alphabet, a bad last character, a byte beyond
    // the digit table, and a space after a leading '1' has been skipped.
    for (std::string_view text : {"0", "O", "I", "l", "abc+", "\x80", "1 1"}) {
        EXPECT_FALSE(base58_decode(text)) << text;
    }
}

TEST(Base58, AgreesWithTheBase58ToolOnRandomInputs)
{
    // The fixed seed repeats the same inputs on every run. Lengths range from 0 to 39, which
    // includes the 32 bytes of an id.
    std::mt19937 rng(58);
    for (int round = 0; round < 16; ++round) {
        std::vector<std::uint8_t> bytes(rng() % 40);
        for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
        if (round % 4 == 0 && !bytes.empty()) bytes[0] = 0;  // leading zeros matter
        const std::string ours = base58_encode(bytes);
        EXPECT_EQ(ours, freenet_keys::tool::run_tool_on("base58", bytes));
        EXPECT_EQ(base58_decode(ours), bytes);
    }
}

}  // namespace
