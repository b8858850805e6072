/*
 * Checks decimal_text against fixed strings, from zero, which must still give one digit, to
 * UINT64_MAX, whose twenty digits fill its buffer.
 */
#include <kestrune/decimal.h>

#include <gtest/gtest.h>

#include <cstdint>

namespace {

TEST(DecimalText, WritesEveryDigitFromZeroToTheLargestValue)
{
    const struct {
        std::uint64_t value;
        const char* text;
    } cases[] = {
        {0, "0"}, {7, "7"}, {10, "10"}, {1000000007, "1000000007"}, {UINT64_MAX, "18446744073709551615"},
    };
    for (const auto& c : cases) EXPECT_EQ(kestrune::decimal_text(c.value), c.text);
}

}  // namespace
