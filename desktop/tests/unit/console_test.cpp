#include "console/console.h"

#include <gtest/gtest.h>

namespace kestrune_desktop::console {
namespace {

TEST(Utf8Lossy, ReplacesEachMaximalInvalidSubsequence)
{
    struct Case {
        std::string bytes;
        std::string decoded;
    };
    const std::string fffd = "\xEF\xBF\xBD";
    const Case cases[] = {
        {"plain text\n", "plain text\n"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {"\xF0\x9F\x90\xA6 bird", "\xF0\x9F\x90\xA6 bird"},
        {"a\xFFz", "a" + fffd + "z"},
        {"\xC3", fffd},                                   // truncated at the end
        {"\xE2\x82z", fffd + "z"},                        // one replacement for the truncated sequence
        {"\xC0\xAF", fffd + fffd},                        // overlong lead bytes are invalid on their own
        {"\xED\xA0\x80", fffd + fffd + fffd},             // surrogates
        {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},  // above U+10FFFF
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(utf8_lossy(c.bytes), c.decoded) << testing::PrintToString(c.bytes);
}

}  // namespace
}  // namespace kestrune_desktop::console
