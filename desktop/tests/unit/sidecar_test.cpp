/*
 * Tests how side programs are started, read and ended. LineSplitter cuts the reads of a stream
 * into lines, and OneSlotChannel hands values from sender threads to one receiver, making senders
 * wait while the slot is full. The Launcher fixture runs real shell scripts through spawn, whose
 * result has two parts: a handle to kill the process and a receiver for its output lines, with the
 * termination record last. The final test puts such handles into the program's state and checks
 * the shutdown.
 */
#include "sidecar/launcher.h"
#include "sidecar/line_splitter.h"
#include "sidecar/one_slot_channel.h"
#include "sidecar/termination.h"
#include "state/app_state.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>
#include <unistd.h>

namespace kestrune_desktop::sidecar {
namespace {

// The lines a stream gives when it arrives in exactly these reads.
std::vector<std::string> split(const std::vector<std::string>& reads)
{
    // Counts the reads already handed out. When none are left the reader returns 0, which ends the
    // stream, as read does at the end of a file.
    size_t next = 0;
    LineSplitter lines([&](std::span<char> into) -> kestrune::Result<size_t> {
        if (next == reads.size()) return size_t{0};
        const std::string& piece = reads[next++];
        // A piece must fit into the space offered, or the copy below would write past its end.
        EXPECT_LE(piece.size(), into.size());
        std::copy(piece.begin(), piece.end(), into.begin());
        return piece.size();
    });
    std::vector<std::string> got;
    while (auto line = lines.next_line()) got.push_back(**line);
    return got;
}

TEST(LineSplitter, CutsAtLineFeedFirstAndAtCarriageReturnOnlyWithoutOne)
{
    struct Case {
        const char* what;
        std::vector<std::string> reads;
        std::vector<std::string> lines;
    };
    // What was buffered at the time decides. "a\rb\n" in one read holds a line feed, so it stays
    // one line; the same bytes as "a\r" and "b\n" give two, because the first read has no line
    // feed and is cut at the carriage return. Terminators stay part of the line, and leftover
    // bytes at the end form a last line without one.
    const Case cases[] = {
        {"one line", {"hello\n"}, {"hello\n"}},
        {"two lines in one read", {"a\nb\n"}, {"a\n", "b\n"}},
        {"progress texts", {"10%\r20%\r"}, {"10%\r", "20%\r"}},
        {"carriage return before a line feed in the same read", {"a\rb\n"}, {"a\rb\n"}},
        {"carriage return, then text without a line end", {"a\rrest"}, {"a\r", "rest"}},
        {"line split over reads", {"hel", "lo\nnext"}, {"hello\n", "next"}},
        {"carriage return in an earlier read", {"a\r", "b\n"}, {"a\r", "b\n"}},
        {"no terminator at the end", {"tail"}, {"tail"}},
        {"empty stream", {}, {}},
        {"empty lines", {"\n\n"}, {"\n", "\n"}},
    };
    for (const Case& c : cases) EXPECT_EQ(split(c.reads), c.lines) << c.what;
}

TEST(LineSplitter, LeftoverBytesAreLookedAtBeforeReadingAgain)
{
    // "x\r" stays buffered after "a\n"; on its own it ends at the carriage return even though
    // the next read starts with a line feed.
    EXPECT_EQ(split({"a\nx\r", "\ny\n"}), (std::vector<std::string>{"a\n", "x\r", "\n", "y\n"}));
}

TEST(LineSplitter, AReadErrorEndsTheStream)
{
    int calls = 0;
    LineSplitter lines([&](std::span<char> into) -> kestrune::Result<size_t> {
        // The first read leaves "p" without a line end, so the splitter must read again and meets
        // the error. The partial "p" is not delivered: the error comes first, and after it the
        // stream is over.
        if (calls++ == 0) {
            into[0] = 'p';
            return size_t{1};
        }
        return kestrune::Error("Input/output error");
    });
    auto first = lines.next_line();
    ASSERT_TRUE(first && !*first);
    EXPECT_EQ(first->error().message(), "Input/output error");
    EXPECT_FALSE(lines.next_line());
}

TEST(OneSlotChannel, SenderWaitsForTheReceiverAndClosesWithTheLastSender)
{
    OneSlotChannel<int> channel(/*senders=*/1);
    std::atomic<int> sent = 0;
    std::thread sender([&] {
        for (int i = 0; i < 3; ++i) {
            channel.send(i);
            // Counts a value once send has returned, so a waiting send is not yet included.
            ++sent;
        }
        channel.sender_done();
    });
    // Gives the sender time to run ahead if it wrongly could. The check is an upper bound, so a
    // thread that starts late passes as well.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_LE(sent.load(), 2);  // one in the slot, the next one waiting
    EXPECT_EQ(channel.receive(), 0);
    EXPECT_EQ(channel.receive(), 1);
    EXPECT_EQ(channel.receive(), 2);
    // The channel reports its end after the three values, once its single sender has called
    // sender_done.
    EXPECT_EQ(channel.receive(), std::nullopt);
    sender.join();
}

TEST(OneSlotChannel, SendingAfterTheReceiverIsGoneDropsTheValue)
{
    OneSlotChannel<int> channel(/*senders=*/1);
    // Fills the slot, so the second send would wait forever if receiver_gone did not release it. A
    // failure here shows as a hanging test, not as a failed check.
    channel.send(1);
    channel.receiver_gone();
    channel.send(2);  // does not block
    SUCCEED();
}

TEST(Termination, RendersCodeAndSignalWithTheirAbsence)
{
    EXPECT_EQ(render({1, std::nullopt}), "Termination { code: 1, signal: none }");
    EXPECT_EQ(render({std::nullopt, 9}), "Termination { code: none, signal: 9 }");
    EXPECT_EQ(render({}), "Termination { code: none, signal: none }");
}

class Launcher : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "kestrune-launcher-XXXXXX").string();
        m_dir = mkdtemp(pattern.data());
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }

    // Each script gets a file of its own: rewriting one that an earlier child's shell has not
    // read yet would hand that shell an empty or half-written program.
    Command script(const std::string& body)
    {
        auto path = m_dir / ("program-" + std::to_string(++m_scripts));
        std::ofstream(path) << "#!/bin/sh\n" << body;
        // The execute bit is needed because spawn runs the file itself, through its "#!" line.
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        return Command{path, {}, {}, false};
    }

    // Blocks until the channel closes, so on return the process has ended and its output has been
    // read. The events are used up by this, and a second call would find none.
    static std::vector<OutputEvent> all_events(EventReceiver& events)
    {
        std::vector<OutputEvent> got;
        while (auto event = events.receive()) got.push_back(std::move(*event));
        return got;
    }

    std::filesystem::path m_dir;
    int m_scripts = 0;
};

TEST_F(Launcher, DeliversLinesOfBothStreamsThenTheEnd)
{
    // The script shows in turn the argument, the environment, the error stream, a standard input
    // that is not a terminal, and the exit code 3.
    Command command = script("echo \"$1 $KESTRUNE_LOG\"\necho oops >&2\n[ -t 0 ] || echo piped\nexit 3\n");
    command.arg("first");
    // The same variable is set twice and the later value wins, hence "info" in the output.
    command.env = {{"KESTRUNE_LOG", "debug"}, {"KESTRUNE_LOG", "info"}};
    auto started = spawn(command);
    ASSERT_TRUE(started) << started.error().message();
    auto events = all_events(started->events);
    ASSERT_FALSE(events.empty());
    std::string out, err;
    // Leaves out the last event, which must be the termination. The streams are gathered apart, as
    // nothing fixes the order of their lines relative to each other.
    for (size_t i = 0; i + 1 < events.size(); ++i) {
        if (auto* line = std::get_if<StdoutLine>(&events[i])) out += line->bytes;
        if (auto* line = std::get_if<StderrLine>(&events[i])) err += line->bytes;
    }
    EXPECT_EQ(out, "first info\npiped\n");
    EXPECT_EQ(err, "oops\n");
    auto* end = std::get_if<Terminated>(&events.back());
    ASSERT_TRUE(end);
    EXPECT_EQ(end->record, (TerminationRecord{3, std::nullopt}));
}

TEST_F(Launcher, KillEndsTheProcessWithSigkillAndIsHarmlessAfterTheEnd)
{
    // With exec, sleep takes over the shell's process. Otherwise the kill could hit the shell
    // alone and leave sleep holding the output pipes open for the full 60 seconds.
    auto started = spawn(script("exec sleep 60\n"));
    ASSERT_TRUE(started);
    // kill is called on an rvalue: it uses up the handle, which must not be used afterwards.
    ASSERT_TRUE(std::move(started->handle).kill());
    auto events = all_events(started->events);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(std::get<Terminated>(events[0]).record, (TerminationRecord{std::nullopt, SIGKILL}));

    auto quick = spawn(script("exit 0\n"));
    ASSERT_TRUE(quick);
    // Waits for the end, so that the kill below surely meets a finished process.
    all_events(quick->events);
    EXPECT_TRUE(std::move(quick->handle).kill());  // already waited for: no signal sent
}

TEST_F(Launcher, AProgramThatCannotRunIsAnError)
{
    auto missing = spawn(Command{m_dir / "missing", {}, {}, false});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "No such file or directory (os error 2)");

    auto path = m_dir / "not-executable";
    // A newly created file has no execute bit, so starting it fails with "Permission denied". Both
    // failures come back from spawn itself, not later as events.
    std::ofstream(path) << "#!/bin/sh\n";
    auto refused = spawn(Command{path, {}, {}, false});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "Permission denied (os error 13)");
}

TEST_F(Launcher, ExitHandlingKillsTheDelegateAndTheNodeOnce)
{
    state::AppState app;
    auto delegate = spawn(script("exec sleep 60\n"));
    auto node = spawn(script("exec sleep 60\n"));
    ASSERT_TRUE(delegate && node);
    // The handles move into the state while the receivers stay here, so the test can still watch
    // both processes end.
    app.delegate_child.handle = std::move(delegate->handle);
    app.freenet_child.handle = std::move(node->handle);

    state::kill_side_programs(app);
    EXPECT_TRUE(app.shutting_down.value.load());
    EXPECT_FALSE(app.delegate_child.handle);
    EXPECT_FALSE(app.freenet_child.handle);
    // Reading to the last event also proves that the process is gone, not merely that its handle
    // was cleared.
    EXPECT_EQ(std::get<Terminated>(all_events(delegate->events).back()).record.signal, SIGKILL);
    EXPECT_EQ(std::get<Terminated>(all_events(node->events).back()).record.signal, SIGKILL);
    state::kill_side_programs(app);  // the second run finds nothing to kill
}

}  // namespace
}  // namespace kestrune_desktop::sidecar
