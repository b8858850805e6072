// The display name fallback of the answers.
#include "ipc/protocol/display_name.h"

#include <gtest/gtest.h>

#include <string>

namespace kestrune_delegate::ipc {
namespace {

TEST(DisplayName, FallsBackOnlyForWhiteSpace)
{
    struct Case {
        std::string name;
        std::string shown;
    } cases[] = {
        {"", "Untitled Publication"},
        {"   ", "Untitled Publication"},
        {"\t\n\r\v\f", "Untitled Publication"},
        {"\xc2\xa0\xe3\x80\x80\xe2\x80\xa8", "Untitled Publication"},  // no-break, ideographic, line separator
        {" Ada ", " Ada "},
        {"\xe2\x80\x8b", "\xe2\x80\x8b"},  // zero width space is not White_Space
        {"\xc3\xa9", "\xc3\xa9"},
    };
    for (const Case& c : cases) EXPECT_EQ(display_name_or_fallback(c.name), c.shown) << c.name;
}

}  // namespace
}  // namespace kestrune_delegate::ipc
