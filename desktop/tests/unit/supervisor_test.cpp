/*
 * Pins down the arguments a supervised node is started with and the step that follows when a run
 * of it ends. Whole argument lists are compared for the first; the second is checked as a table of
 * single decisions, then as a sequence where the caller carries the returned quick_exits into the
 * next call.
 */
#include "supervisor/decisions.h"

#include <gtest/gtest.h>

namespace kestrune_desktop::supervisor {
namespace {

using namespace std::chrono_literals;
using Args = std::vector<std::string>;

TEST(NodeArguments, AddTheOverrideDirectoryWhenItIsUtf8)
{
    EXPECT_EQ(node_arguments(std::nullopt), Args{"network"});
    EXPECT_EQ(node_arguments("/data/node"),
              (Args{"network", "--data-dir", "/data/node", "--config-dir", "/data/node"}));
    // An empty string still counts as an override; only nullopt leaves the options out. Blanks are
    // kept as given.
    EXPECT_EQ(node_arguments(""), (Args{"network", "--data-dir", "", "--config-dir", ""}));
    EXPECT_EQ(node_arguments(" spaced "), (Args{"network", "--data-dir", " spaced ", "--config-dir", " spaced "}));
    // The byte 0xff never occurs in UTF-8, so the result is the same as with no override.
    EXPECT_EQ(node_arguments(std::string("/data/\xff")), Args{"network"});
}

TEST(DecideAfterRun, FollowsExitCodeAndRunLength)
{
    struct Case {
        const char* what;
        bool shutting_down;
        std::optional<int32_t> code;
        std::chrono::milliseconds length;
        uint32_t quick_before;
        NextStep step;
        uint32_t quick_after;
    };
    // Shutting down outranks exit code 42, which outranks run length. Below 5000ms a run is quick:
    // 4999ms after one quick exit gives 2 and a restart, while 5000ms after two resets to 0.
    const Case cases[] = {
        {"exiting", true, 1, 100ms, 0, NextStep::Stop, 0},
        {"exiting beats exit 42", true, 42, 100ms, 0, NextStep::Stop, 0},
        {"quick exit 42 updates", false, 42, 100ms, 2, NextStep::Update, 0},
        {"long exit 42 updates", false, 42, 60s, 1, NextStep::Update, 0},
        {"first quick exit", false, 1, 100ms, 0, NextStep::Restart, 1},
        {"second quick exit", false, 1, 4999ms, 1, NextStep::Restart, 2},
        {"third quick exit", false, 1, 100ms, 2, NextStep::GiveUp, 3},
        {"exactly five seconds is long", false, 1, 5000ms, 2, NextStep::Restart, 0},
        {"killed by a signal counts by length", false, std::nullopt, 100ms, 2, NextStep::GiveUp, 3},
        {"long run after a signal", false, std::nullopt, 10s, 2, NextStep::Restart, 0},
    };
    for (const Case& c : cases) {
        Decision decision = decide_after_run(c.shutting_down, {c.code, c.length}, c.quick_before);
        EXPECT_EQ(decision.step, c.step) << c.what;
        EXPECT_EQ(decision.quick_exits, c.quick_after) << c.what;
    }
}

TEST(DecideAfterRun, ALongRunResetsTheCount)
{
    // Two quick runs, one of ten seconds, two quick runs: still running; a third quick one ends it.
    uint32_t quick = 0;
    for (auto length : {1s, 1s, 10s, 1s, 1s}) {
        Decision decision = decide_after_run(false, {1, length}, quick);
        ASSERT_EQ(decision.step, NextStep::Restart);
        quick = decision.quick_exits;
    }
    // The count went 1, 2, 0, 1, 2, so this quick run is the third in a row.
    EXPECT_EQ(decide_after_run(false, {1, 1s}, quick).step, NextStep::GiveUp);
}

}  // namespace
}  // namespace kestrune_desktop::supervisor
