#include <kestrune/utf8.h>

#include <gtest/gtest.h>

#include <string_view>

namespace {

using namespace std::string_view_literals;

TEST(Utf8, AcceptsWellFormedTextAndRefusesEveryMalformedShape)
{
    struct Case {
        std::string_view text;
        bool valid;
    };
    const Case cases[] = {
        {""sv, true},
        {"plain ascii\n\x7f"sv, true},
        {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"sv, true},  // e-acute, euro, emoji
        {"\xf4\x8f\xbf\xbf"sv, true},                      // U+10FFFF
        {"\xed\x9f\xbf"sv, true},                          // U+D7FF, last before the surrogates
        {"\x80"sv, false},                                 // lone continuation byte
        {"\xc3"sv, false},                                 // truncated sequence
        {"\xc0\xaf"sv, false},                             // overlong slash
        {"\xe0\x80\xaf"sv, false},                         // overlong, three bytes
        {"\xed\xa0\x80"sv, false},                         // surrogate U+D800
        {"\xf4\x90\x80\x80"sv, false},                     // above U+10FFFF
        {"\xff"sv, false},
        {"ok\xe2\x82"sv, false},  // truncated at the end
        // The same past runs of eight ASCII bytes and more, and in the middle of one.
        {"seventeen bytes..\xc3\xa9 and more ascii after"sv, true},
        {"eight by\x80tes and more"sv, false},
        {"sixteen bytes ..\xed\xa0\x80"sv, false},
        {"abcdefg\xe2\x82\xac"
         "abcdefgh"sv,
         true},
        {"abcdefgh\xe2\x82"sv, false},
    };
    for (const auto& c : cases) EXPECT_EQ(kestrune::is_valid_utf8(c.text), c.valid) << testing::PrintToString(c.text);
}

}  // namespace
