/*
 * Calls the start-up helpers directly in the test process: reading the port and the data directory
 * from the environment, creating that directory and formatting the final error text. Because the
 * environment belongs to the whole process, changes go through ScopedEnv, which undoes them when
 * the test ends. Log events are gathered by a capture that has to exist before the call it should
 * observe. Real directories are made only below a TempDir.
 */
#include "log/capture.h"
#include "main/startup.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>

namespace {

using namespace kestrune_delegate;
namespace fs = std::filesystem;

// Sets environment variables for one test and puts back what was there.
class ScopedEnv {
public:
    ~ScopedEnv()
    {
        // Undone from last to first, so that a name set several times ends with its original
        // value. After "+47100" and then "65536", the restore writes "+47100" first and the value
        // from before the test last.
        for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
            if (it->second)
                setenv(it->first.c_str(), it->second->c_str(), 1);
            else
                unsetenv(it->first.c_str());
        }
    }
    void set(const std::string& name, const std::optional<std::string>& value)
    {
        // The pointer from getenv may become invalid once the variable changes, so the old value
        // is copied before setenv runs.
        const char* old = std::getenv(name.c_str());
        m_saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        if (value)
            setenv(name.c_str(), value->c_str(), 1);
        else
            unsetenv(name.c_str());
    }

private:
    // One entry for each call of set(), in call order; an empty optional means that the variable
    // was not set.
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

TEST(Startup, PortParsesOnlyPlainUnsigned16BitNumbers)
{
    // Empty braces mean no value. One leading plus and leading zeros are accepted, and "047100" is
    // read as decimal, not octal. 65535 is the largest port that fits, so 65536 is refused rather
    // than wrapped to 0.
    const std::pair<std::string, std::optional<std::uint16_t>> cases[] = {
        {"47100", 47100}, {"+47100", 47100}, {"0", 0},      {"65535", 65535}, {"047100", 47100},
        {"65536", {}},    {"-1", {}},        {"4710x", {}}, {" 47100", {}},   {"", {}},
        {"+", {}},        {"++1", {}},       {"1 ", {}},    {"\xd9\xa1", {}},  // an Arabic-Indic digit one
    };
    for (const auto& [text, port] : cases) EXPECT_EQ(main::parse_port(text), port) << text;
}

TEST(Startup, PortOverrideIsLoggedOnlyWhenItParses)
{
    ScopedEnv env;
    const log::ScopedCapture capture;
    env.set("KESTRUNE_IPC_PORT", "+47100");
    EXPECT_EQ(main::ipc_port(), 47100);
    env.set("KESTRUNE_IPC_PORT", "65536");
    EXPECT_EQ(main::ipc_port(), 47021);
    env.set("KESTRUNE_IPC_PORT", std::nullopt);
    EXPECT_EQ(main::ipc_port(), 47021);

    // Three calls leave one event: neither the value out of range nor the unset variable is
    // logged. The field holds the parsed number, so the plus sign is gone.
    const auto events = capture.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].level, log::Level::warn);
    EXPECT_EQ(events[0].target, "kestrune_delegate");
    EXPECT_EQ(events[0].message,
              "KESTRUNE_IPC_PORT is set - listening there instead of the standard IPC port. Dev/test only.");
    EXPECT_EQ(events[0].field("port"), "47100");
}

TEST(Startup, DataDirectoryFollowsXdgAndTheOverride)
{
    ScopedEnv env;
    // Cleared first, since an override from the surrounding shell would win over HOME and
    // XDG_DATA_HOME.
    env.set("KESTRUNE_DATA_DIR_OVERRIDE", std::nullopt);
    env.set("HOME", "/home/someone");
    env.set("XDG_DATA_HOME", std::nullopt);
    EXPECT_EQ(*main::local_data_dir(), fs::path("/home/someone/.local/share/kestrune-delegate"));
    env.set("XDG_DATA_HOME", "/xdg/data");
    EXPECT_EQ(*main::local_data_dir(), fs::path("/xdg/data/kestrune-delegate"));
    env.set("XDG_DATA_HOME", "relative/data");  // ignored
    EXPECT_EQ(*main::local_data_dir(), fs::path("/home/someone/.local/share/kestrune-delegate"));

    const log::ScopedCapture capture;
    // A relative path is taken unchanged, and an empty value still counts as set: it gives an
    // empty path, not the fallback below HOME.
    for (const char* value : {"relative/dir", ""}) {
        env.set("KESTRUNE_DATA_DIR_OVERRIDE", value);
        EXPECT_EQ(*main::local_data_dir(), fs::path(value));
    }
    env.set("KESTRUNE_DATA_DIR_OVERRIDE", "bad \xff utf-8");  // not UTF-8: not an override
    EXPECT_EQ(*main::local_data_dir(), fs::path("/home/someone/.local/share/kestrune-delegate"));

    const auto warnings = capture.events_with(
        "KESTRUNE_DATA_DIR_OVERRIDE is set - using it instead of the real platform data directory. Dev/test only.");
    // Only the two accepted overrides warn; the value that is not UTF-8 adds no such event.
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings[0].field("dir"), "relative/dir");
    EXPECT_TRUE(warnings[0].line.ends_with(" dir=\"relative/dir\"\n")) << warnings[0].line;
}

TEST(Startup, DataDirectoryIsCreatedWithItsParentsAndAFileInTheWayFails)
{
    const testing_support::TempDir dir("startup");
    const fs::path nested = dir.path() / "a" / "b" / "c";
    ASSERT_TRUE(main::create_data_dir(nested));
    EXPECT_TRUE(fs::is_directory(nested));
    EXPECT_TRUE(main::create_data_dir(nested));  // existing: fine
    // An empty path must succeed, because an empty override makes local_data_dir() return one.
    EXPECT_TRUE(main::create_data_dir(""));

    const fs::path file = dir.path() / "file";
    std::ofstream(file) << "x";
    auto in_the_way = main::create_data_dir(file);
    ASSERT_FALSE(in_the_way);
    EXPECT_EQ(in_the_way.error().message(), "File exists");
    // The message tells the cases apart: here a parent is a file, above the path itself was.
    auto below_a_file = main::create_data_dir(file / "sub");
    ASSERT_FALSE(below_a_file);
    EXPECT_EQ(below_a_file.error().message(), "Not a directory");
}

TEST(Startup, ErrorReportShowsTheCauseChain)
{
    EXPECT_EQ(main::error_report(kestrune::Error("Address already in use")), "Error: Address already in use\n");
    // The context added last becomes the headline. A single cause stands without a number; several
    // are numbered from 0, outermost first, so "c" wrapped in "b" and then "a" lists b as 0 and c
    // as 1.
    EXPECT_EQ(main::error_report(kestrune::Error("inner").context("outer")), "Error: outer\n\nCaused by:\n    inner\n");
    EXPECT_EQ(main::error_report(kestrune::Error("c").context("b").context("a")),
              "Error: a\n\nCaused by:\n    0: b\n    1: c\n");
}

}  // namespace
