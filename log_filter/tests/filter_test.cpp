/*
 * Checks how a comma-separated directive string turns into a filter. One test parses each row of a
 * table into its own filter and asks it about one level and target; the other mixes good and bad
 * directives and looks at both the filter and the skipped list.
 */
#include <log_filter/filter.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace log_filter;

TEST(LogFilter, DirectivesDecideLevelsPerTarget)
{
    struct Case {
        std::string directives;
        Level level;
        std::string target;
        bool allowed;
    };
    // A target's own directive replaces the default rather than adding to it: under
    // "warn,kestrune_delegate=info", info passes for "kestrune_delegate::db" but not for "other".
    const Case cases[] = {
        {"", Level::error, "kestrune_delegate", true},
        {"", Level::warn, "kestrune_delegate", false},
        {"info", Level::info, "kestrune_delegate::ipc", true},
        {"info", Level::debug, "kestrune_delegate::ipc", false},
        {"INFO", Level::warn, "x", true},
        {"debug", Level::trace, "x", false},
        {"trace", Level::trace, "x", true},
        {"off", Level::error, "x", false},
        {"kestrune_delegate::ipc=debug", Level::debug, "kestrune_delegate::ipc", true},
        {"kestrune_delegate::ipc=debug", Level::warn, "kestrune_delegate::keys", false},  // default stays error
        {"kestrune_delegate::ipc=debug", Level::error, "kestrune_delegate::keys", true},
        {"warn,kestrune_delegate=info", Level::info, "kestrune_delegate::db", true},
        {"warn,kestrune_delegate=info", Level::info, "other", false},
        {"info,kestrune_delegate::keys=off", Level::error, "kestrune_delegate::keys", false},
        // The longest matching target wins, whatever the order.
        {"kestrune_delegate::ipc=trace,kestrune_delegate=warn", Level::trace, "kestrune_delegate::ipc", true},
        {"kestrune_delegate=warn,kestrune_delegate::ipc=error", Level::warn, "kestrune_delegate::ipc", false},
        {" info , ", Level::info, "x", true},
        // Nothing usable: errors only.
        {"verbose", Level::warn, "x", false},
        {"verbose", Level::error, "x", true},
    };
    for (const auto& c : cases) {
        const auto filter = Filter::parse(c.directives).filter;
        // All rows share this line, so the streamed text tells which one failed; the rest still
        // run.
        EXPECT_EQ(filter.allows(c.level, c.target), c.allowed) << c.directives << " / " << c.target;
    }
}

TEST(LogFilter, UnparsableDirectivesAreSkippedAndNamed)
{
    const auto parsed = Filter::parse("info,loud,a=shout,=debug,t[span]=debug,kestrune_delegate=debug");
    // Expects the rejected text unchanged and in input order. The outer parentheses keep the
    // braced commas from splitting the macro's arguments.
    EXPECT_EQ(parsed.skipped, (std::vector<std::string>{"loud", "a=shout", "=debug", "t[span]=debug"}));
    EXPECT_TRUE(parsed.filter.allows(Level::info, "x"));
    // The default here is info, so debug passes only if the last directive was still read after
    // four bad ones.
    EXPECT_TRUE(parsed.filter.allows(Level::debug, "kestrune_delegate::db"));
}

}  // namespace
