/*
 * Runs a table of texts through milliseconds_env by way of a real environment variable, and
 * compares both the raw text and the parsed value it returns.
 */
#include "os/os.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace kestrune_delegate::os {
namespace {

using std::chrono::milliseconds;

// Digits alone within the bounds; anything else is read as set but no value, so the caller
// can warn about it.
TEST(MillisecondsEnv, TakesDigitsWithinTheBoundsOnly)
{
    const char* name = "KESTRUNE_TEST_OS_MILLISECONDS";
    const struct {
        const char* text;  // nullptr: unset
        // Both bounds belong to the range: with 0 to 10, the texts "0" and "10" give values and
        // "11" gives none.
        milliseconds min, max;
        // Empty for an unset variable as well as for a refused text; only the returned text tells
        // the two apart. The largest case, 18446744073709551616, is 2 to the power of 64, so it
        // overflows even an unsigned 64-bit count.
        std::optional<milliseconds> value;
    } cases[] = {
        {nullptr, milliseconds(0), milliseconds(10), std::nullopt},
        {"7", milliseconds(0), milliseconds(10), milliseconds(7)},
        {"0", milliseconds(0), milliseconds(10), milliseconds(0)},
        {"10", milliseconds(0), milliseconds(10), milliseconds(10)},
        {"11", milliseconds(0), milliseconds(10), std::nullopt},
        {"0", milliseconds(1), milliseconds::max(), std::nullopt},
        {"9223372036854775807", milliseconds(1), milliseconds::max(), milliseconds::max()},
        {"9223372036854775808", milliseconds(1), milliseconds::max(), std::nullopt},  // past the count's type
        {"18446744073709551616", milliseconds(1), milliseconds::max(), std::nullopt},
        {"", milliseconds(0), milliseconds(10), std::nullopt},
        {"-0", milliseconds(0), milliseconds(10), std::nullopt},
        {"+5", milliseconds(0), milliseconds(10), std::nullopt},
        {" 5", milliseconds(0), milliseconds(10), std::nullopt},
        {"5ms", milliseconds(0), milliseconds(10), std::nullopt},
    };
    for (const auto& c : cases) {
        if (c.text)
            ::setenv(name, c.text, 1);
        else
            ::unsetenv(name);
        const auto setting = milliseconds_env(name, c.min, c.max);
        const std::string label = c.text ? c.text : "unset";
        // The text comes back even when it is refused, and an empty string comes back as set.
        EXPECT_EQ(setting.text, c.text ? std::optional<std::string>(c.text) : std::nullopt) << label;
        EXPECT_EQ(setting.value, c.value) << label;
    }
    ::unsetenv(name);
}

}  // namespace
}  // namespace kestrune_delegate::os
