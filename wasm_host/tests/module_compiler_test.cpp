// The compile commands run as children of the node: they must get nothing of it but their
// standard streams, stay within their limits, and leave nothing running behind them, also
// when the node is killed.
#include "module_compiler.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>

extern char** environ;

namespace wasm_host::detail {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(RunCommand, TheCommandInheritsNoDescriptorBeyondItsStandardStreams)
{
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);  // without close-on-exec, as a socket of Asio's is
    const std::string probe = "test ! -e /proc/self/fd/" + std::to_string(ends[0]) + " && test ! -e /proc/self/fd/" +
                              std::to_string(ends[1]);
    auto ran = run_command({"sh", "-c", probe}, CommandOptions{});
    close(ends[0]);
    close(ends[1]);
    EXPECT_TRUE(ran) << ran.error().chain_text();
}

struct ScratchDirectory {
    fs::path path = fs::temp_directory_path() / ("wasm_host_commands-" + std::to_string(getpid()));
    ScratchDirectory() { fs::create_directories(path); }
    ~ScratchDirectory() { fs::remove_all(path); }
};

std::string read_file(const fs::path& path)
{
    std::ifstream file(path);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

// The pid a shell wrote into `file` once it holds a whole line, waiting up to ten seconds.
std::optional<pid_t> pid_in(const fs::path& file)
{
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    for (;;) {
        const std::string text = read_file(file);
        if (!text.empty() && text.back() == '\n') return static_cast<pid_t>(std::stol(text));
        if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
        std::this_thread::sleep_for(5ms);
    }
}

bool running(pid_t pid) { return kill(pid, 0) == 0; }

// A shell that starts a grandchild meant to sleep on and writes its pid to `pid_file`.
std::string grandchild_script(const fs::path& pid_file, bool shell_waits)
{
    return "sleep 1000 & echo $! > " + pid_file.string() + (shell_waits ? "; wait" : "");
}

TEST(RunCommand, LeavesNoProcessOfTheCommandBehind)
{
    ScratchDirectory scratch;
    struct Case {
        const char* name;
        bool shell_waits;
        std::chrono::seconds time_limit;
        bool stopped;
        std::string error;
    } cases[] = {
        {"past its time limit", true, 1s, false, "sh ran past its time limit of 1 s"},
        {"stopped", true, 300s, true, "sh was stopped"},
        {"exited, its child still running", false, 300s, false, ""},
    };
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path pid_file = scratch.path / (std::to_string(++number) + ".pid");
        std::atomic<bool> stop{false};
        CommandOptions options;
        options.time_limit = c.time_limit;
        options.stop = &stop;
        // Stops the command once its grandchild runs.
        std::thread stopper([&] {
            if (c.stopped && pid_in(pid_file)) stop = true;
        });
        auto ran = run_command({"sh", "-c", grandchild_script(pid_file, c.shell_waits)}, options);
        stopper.join();
        if (c.error.empty()) {
            EXPECT_TRUE(ran) << ran.error().chain_text();
        } else {
            ASSERT_FALSE(ran);
            EXPECT_EQ(ran.error().message(), c.error);
        }
        auto grandchild = pid_in(pid_file);
        ASSERT_TRUE(grandchild) << "the shell did not start its grandchild";
        EXPECT_FALSE(running(*grandchild)) << "the grandchild " << *grandchild << " is still there";
        if (running(*grandchild)) kill(*grandchild, SIGKILL);
    }
}

TEST(RunCommand, EndsTheCommandWithTheProcessThatStartedIt)
{
    ScratchDirectory scratch;
    const fs::path pid_file = scratch.path / "grandchild.pid";
    const std::string script = grandchild_script(pid_file, true);
    const char* argv[] = {COMMAND_CALLER, "sh", "-c", script.c_str(), nullptr};
    pid_t caller = 0;
    ASSERT_EQ(posix_spawn(&caller, COMMAND_CALLER, nullptr, nullptr, const_cast<char**>(argv), environ), 0);
    auto grandchild = pid_in(pid_file);
    kill(caller, SIGKILL);
    waitpid(caller, nullptr, 0);
    ASSERT_TRUE(grandchild) << "the shell did not start its grandchild";

    const auto killed = std::chrono::steady_clock::now();
    while (running(*grandchild) && std::chrono::steady_clock::now() - killed < 10s) std::this_thread::sleep_for(1ms);
    const auto outlived = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                                                killed);
    EXPECT_FALSE(running(*grandchild)) << "the grandchild " << *grandchild << " outlived its caller";
    if (running(*grandchild)) kill(*grandchild, SIGKILL);
    std::cout << "the grandchild outlived the caller's SIGKILL by " << outlived.count() << " us\n";
}

TEST(RunCommand, BoundsEveryProcessOfTheCommand)
{
    ScratchDirectory scratch;
    CommandOptions options;
    options.cpu_limit = 7s;
    options.address_space_limit = uint64_t(1) << 30;
    options.log = scratch.path / "limits";
    // The limits as a child of the command sees them: CPU seconds, then address space in KiB.
    auto ran = run_command({"sh", "-c", "sh -c 'ulimit -t; ulimit -v'"}, options);
    ASSERT_TRUE(ran) << ran.error().chain_text();
    EXPECT_EQ(read_file(options.log), "7\n1048576\n");
}

TEST(RunCommand, SaysWhyTheCommandDidNotStartOrFailed)
{
    auto missing = run_command({"kestrune-no-such-command"}, {});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "starting kestrune-no-such-command failed: No such file or directory");
    auto failing = run_command({"sh", "-c", "exit 3"}, {});
    ASSERT_FALSE(failing);
    EXPECT_EQ(failing.error().message(), "sh exited with status 3");
    auto killed = run_command({"sh", "-c", "kill -9 $$"}, {});
    ASSERT_FALSE(killed);
    EXPECT_EQ(killed.error().message(), "sh ended by signal 9");
}

}  // namespace
}  // namespace wasm_host::detail
