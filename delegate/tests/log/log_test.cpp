/*
 * Checks log output from the formatting of one line up to the logger set up from the environment.
 * The format tests build events with a fixed time and compare whole lines. The logger tests read
 * back what a ScopedCapture collected under a filter. The last group runs init_from_env and then
 * looks at real standard output, redirected either by GoogleTest or to a pseudo-terminal, because
 * colour depends on what is at the other end.
 */
#include "log/capture.h"
#include "log/format.h"
#include "log/log.h"
#include "log/output.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace kestrune_delegate::log;
using namespace std::chrono;

// 2024-02-29T23:59:58.000042 UTC
const system_clock::time_point fixed_time = sys_days{2024y / 2 / 29} + 23h + 59min + 58s + 42us;

TEST(LogFormat, LineLayoutWithoutColour)
{
    // The three kinds of field differ in the output: numbers and displayed values appear bare,
    // while text is quoted and escaped.
    const Field fields[] = {Field::number("port", 47100), Field::display("addr", "127.0.0.1:47021"),
                            Field::text("dir", "/tmp/a \"b\"")};
    const Event event{fixed_time, Level::warn, "kestrune_delegate", "override in use", fields};
    EXPECT_EQ(format_line(event, false),
              "2024-02-29T23:59:58.000042Z  WARN kestrune_delegate: override in use port=47100 "
              "addr=127.0.0.1:47021 dir=\"/tmp/a \\\"b\\\"\"\n");
}

TEST(LogFormat, LevelsAreRightAlignedInFiveColumns)
{
    const std::pair<Level, std::string> cases[] = {{Level::error, "ERROR"},
                                                   {Level::warn, " WARN"},
                                                   {Level::info, " INFO"},
                                                   {Level::debug, "DEBUG"},
                                                   {Level::trace, "TRACE"}};
    for (const auto& [level, text] : cases) {
        // With no fields the line ends right after the message, without a trailing space.
        const Event event{fixed_time, level, "t", "m", {}};
        EXPECT_EQ(format_line(event, false), "2024-02-29T23:59:58.000042Z " + text + " t: m\n");
    }
}

TEST(LogFormat, ColourSequencesWrapTheParts)
{
    const Field fields[] = {Field::number("n", 1)};
    const Event event{fixed_time, Level::error, "t", "m", fields};
    // The time, target and equals sign are dimmed, the level is red and the field name italic.
    // Each part is reset at once, so the message and the value keep the terminal's own colour.
    EXPECT_EQ(format_line(event, true),
              "\x1b[2m2024-02-29T23:59:58.000042Z\x1b[0m \x1b[31mERROR\x1b[0m \x1b[2mt:\x1b[0m m "
              "\x1b[3mn\x1b[0m\x1b[2m=\x1b[0m1\n");
}

TEST(LogFormat, TerminalControlsAreEscapedInMessagesAndDisplayedValues)
{
    // The escape, bell, backspace, form feed and delete bytes become visible \x codes, so logged
    // text cannot drive the terminal. The line feed is kept, so a displayed value may span lines.
    const Field fields[] = {Field::display("error", "bad\x1b[2J\x07\x08\x0c\x7f\nnext")};
    const Event event{fixed_time, Level::error, "t", "a\x1b]0;title\x07 b", fields};
    EXPECT_EQ(format_line(event, false),
              "2024-02-29T23:59:58.000042Z ERROR t: a\\x1b]0;title\\x07 b "
              "error=bad\\x1b[2J\\x07\\x08\\x0c\\x7f\nnext\n");
}

TEST(LogFormat, QuotedTextEscapesQuotesBackslashesAndControlCharacters)
{
    EXPECT_EQ(quote_text("plain"), "\"plain\"");
    EXPECT_EQ(quote_text("a\"b\\c"), "\"a\\\"b\\\\c\"");
    // The length is given because the text ends in a zero byte, which a plain literal would lose.
    EXPECT_EQ(quote_text(std::string("\n\r\t\0", 4)), "\"\\n\\r\\t\\0\"");
    EXPECT_EQ(quote_text("\x1b\x01\x7f"), "\"\\u{1b}\\u{1}\\u{7f}\"");
    EXPECT_EQ(quote_text("\xc2\x9b caf\xc3\xa9"), "\"\\u{9b} caf\xc3\xa9\"");  // C1 CSI escaped, e-acute kept
}

TEST(LogFormat, TimeIsUtcWithSixFractionalDigits)
{
    EXPECT_EQ(format_time(fixed_time), "2024-02-29T23:59:58.000042Z");
    // The epoch has no fraction, yet all six digits are written, so the time has a constant width.
    EXPECT_EQ(format_time(system_clock::time_point{}), "1970-01-01T00:00:00.000000Z");
}

TEST(Logger, EventsBelowTheFilterAreDropped)
{
    // The directive covers only the keys target. The db target falls back to errors only, which is
    // why its warning is dropped and its error kept.
    const ScopedCapture capture("kestrune_delegate::keys=info");
    const Logger keys{"kestrune_delegate::keys"};
    const Logger db{"kestrune_delegate::db"};
    keys.debug("hidden");
    keys.info("shown", {Field::number("n", 3)});
    db.warn("hidden too");
    db.error("failed", {Field::error(kestrune::Error("inner").context("outer"))});
    EXPECT_FALSE(keys.enabled(Level::debug));
    EXPECT_TRUE(keys.enabled(Level::info));

    const auto events = capture.events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].message, "shown");
    EXPECT_EQ(events[0].field("n"), "3");
    // An error field carries only the outermost message.
    EXPECT_EQ(events[1].field("error"), "outer");
    // Only the end of the line is compared, since the time at its start changes with each run.
    EXPECT_TRUE(events[1].line.ends_with(" ERROR kestrune_delegate::db: failed error=outer\n")) << events[1].line;
}

TEST(Logger, ConcurrentEventsAreWrittenWhole)
{
    const ScopedCapture capture;
    const Logger logger{"t"};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&logger, t] {
            for (int i = 0; i < 200; ++i) logger.info("event", {Field::number("thread", t), Field::number("i", i)});
        });
    }
    // All writers must be finished before the events are read, or the count of 4 times 200 could
    // fall short.
    for (auto& thread : threads) thread.join();
    const auto events = capture.events();
    ASSERT_EQ(events.size(), 800u);
    // Two events mixed into one line, or one split in two, would give a count other than one.
    for (const auto& event : events) EXPECT_EQ(std::count(event.line.begin(), event.line.end(), '\n'), 1);
}

// init_from_env reads the process environment; each case restores the output it replaced.
class LogFromEnv : public testing::Test {
protected:
    void TearDown() override
    {
        unsetenv("KESTRUNE_LOG");
        unsetenv("NO_COLOR");
        // Replaces the output that init_from_env installed, so the next test does not inherit its
        // filter or destination.
        exchange_output({});
    }
};

TEST_F(LogFromEnv, WritesFilteredLinesToStandardOutput)
{
    // One good directive and one bad: the bad one is reported on standard error and skipped, while
    // info still takes effect.
    setenv("KESTRUNE_LOG", "info,bogus", 1);
    setenv("NO_COLOR", "1", 1);
    testing::internal::CaptureStderr();
    init_from_env();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "ignoring invalid KESTRUNE_LOG directive \"bogus\"\n");

    const Logger logger{"kestrune_delegate"};
    testing::internal::CaptureStdout();
    logger.debug("not shown");
    logger.info("shown", {Field::number("port", 1)});
    const std::string out = testing::internal::GetCapturedStdout();
    // Two spaces precede INFO: one separates it from the time, the other pads the level to five
    // columns.
    EXPECT_TRUE(out.ends_with("  INFO kestrune_delegate: shown port=1\n")) << out;
    EXPECT_EQ(out.find("\x1b"), std::string::npos);
}

// Standard output on a pseudo-terminal while it lives; what was written there is read back.
class StdoutOnTerminal {
public:
    StdoutOnTerminal()
    {
        // O_NOCTTY keeps the pseudo-terminal from becoming the controlling terminal of the test
        // process.
        m_controller = posix_openpt(O_RDWR | O_NOCTTY);
        // An early return leaves m_saved at -1, which ready() reports as false, and standard
        // output stays untouched.
        if (m_controller < 0 || grantpt(m_controller) != 0 || unlockpt(m_controller) != 0) return;
        const int terminal = open(ptsname(m_controller), O_RDWR | O_NOCTTY);
        if (terminal < 0) return;
        // Text already buffered belongs to the old output and must leave before the descriptor is
        // switched.
        std::fflush(stdout);
        m_saved = dup(STDOUT_FILENO);
        dup2(terminal, STDOUT_FILENO);
        // Descriptor 1 now refers to the terminal by itself, so the extra one can go.
        close(terminal);
    }
    ~StdoutOnTerminal()
    {
        restore();
        if (m_controller >= 0) close(m_controller);
    }
    bool ready() const { return m_saved >= 0; }
    std::string written()
    {
        // Restoring first flushes what is still buffered into the terminal, so the read below sees
        // all of it. It also means that later test messages go to the real output.
        restore();
        std::string text;
        char buffer[4096];
        // Without this, the read after the last byte could wait for ever; now it returns an error
        // and the loop ends.
        fcntl(m_controller, F_SETFL, O_NONBLOCK);
        for (ssize_t n; (n = read(m_controller, buffer, sizeof buffer)) > 0;) text.append(buffer, n);
        return text;
    }

private:
    void restore()
    {
        // Both written() and the destructor come here, so a second call must do nothing.
        if (m_saved < 0) return;
        std::fflush(stdout);
        dup2(m_saved, STDOUT_FILENO);
        close(m_saved);
        m_saved = -1;
    }
    int m_controller = -1;
    // The original standard output while the redirection lasts, otherwise -1.
    int m_saved = -1;
};

TEST_F(LogFromEnv, UnsetFilterMeansErrorsOnlyAndEmptyNoColorKeepsColourOnATerminal)
{
    // NO_COLOR counts only when it is not empty, so this setting leaves colour on.
    setenv("NO_COLOR", "", 1);
    // Must come before init_from_env, so that set-up and logging both find a terminal on standard
    // output.
    StdoutOnTerminal terminal;
    ASSERT_TRUE(terminal.ready());
    init_from_env();
    const Logger logger{"kestrune_delegate"};
    logger.warn("not shown");
    logger.error("shown");
    const std::string out = terminal.written();
    EXPECT_NE(out.find("\x1b[31mERROR\x1b[0m"), std::string::npos) << out;
    EXPECT_EQ(out.find("not shown"), std::string::npos);
}

TEST_F(LogFromEnv, OutputThatIsNoTerminalIsNeverColoured)
{
    init_from_env();
    const Logger logger{"kestrune_delegate"};
    // GoogleTest sends standard output to a file, so the line has to come out without escape
    // sequences.
    testing::internal::CaptureStdout();
    logger.error("shown");
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("ERROR kestrune_delegate: shown"), std::string::npos) << out;
    EXPECT_EQ(out.find("\x1b"), std::string::npos) << out;
}

}  // namespace
