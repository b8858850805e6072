// The compile commands run as children of the node: they must get nothing of it but their
// standard streams, stay within their limits, and leave nothing running behind them, also
// when the node is killed.
#include "module_compiler.h"

#include <gtest/gtest.h>

#include "scratch_directory.h"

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
#include <vector>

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

struct ScratchDirectory : testing::ScratchDirectory {
    ScratchDirectory() : testing::ScratchDirectory("wasm_host_commands") {}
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

// The fields of /proc/<pid>/stat after the process's name: its state first, then its parent.
// Empty for a process that is gone, also one that ends while its file is read (the read then
// fails with ESRCH, which the stream reports by throwing).
std::string stat_after_name(pid_t pid)
{
    std::string stat;
    try {
        stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    } catch (const std::ios_base::failure&) {
        return {};
    }
    const size_t name_end = stat.rfind(')');
    return name_end == std::string::npos ? std::string() : stat.substr(name_end + 2);
}

// Alive, not merely a zombie: a process orphaned to a PID 1 that reaps nothing stays one.
bool running(pid_t pid)
{
    const std::string rest = stat_after_name(pid);
    return !rest.empty() && rest[0] != 'Z';
}

// A shell that starts a grandchild meant to sleep on and writes its pid to `pid_file`. One that
// leaves the shell's group starts a session of its own, and the shell goes on once it has.
std::string grandchild_script(const fs::path& pid_file, bool shell_waits, bool leaves_group = false)
{
    const std::string file = pid_file.string();
    const std::string start = leaves_group ? "setsid sh -c 'echo $$ > " + file + "; exec sleep 1000' & until [ -s " +
                                                 file + " ]; do sleep 0.01; done"
                                           : "sleep 1000 & echo $! > " + file;
    return start + (shell_waits ? "; wait" : "");
}

// Waits up to ten seconds for `pid` to end; how long it outlived `since`.
std::chrono::microseconds wait_for_end(pid_t pid, std::chrono::steady_clock::time_point since)
{
    while (running(pid) && std::chrono::steady_clock::now() - since < 10s) std::this_thread::sleep_for(1ms);
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - since);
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
        bool leaves_group = false;
    } cases[] = {
        {"past its time limit", true, 1s, false, "sh ran past its time limit of 1 s"},
        {"stopped", true, 300s, true, "sh was stopped"},
        {"exited, its child still running", false, 300s, false, ""},
        {"stopped, its child in a session of its own", true, 300s, true, "sh was stopped", true},
        {"exited, its child in a session of its own", false, 300s, false, "", true},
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
        auto ran = run_command({"sh", "-c", grandchild_script(pid_file, c.shell_waits, c.leaves_group)}, options);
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

// The children of `pid`, from /proc.
std::vector<pid_t> children_of(pid_t pid)
{
    std::vector<pid_t> children;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string rest = stat_after_name(std::stoi(name));
        if (rest.size() > 2 && std::stol(rest.substr(2)) == pid) children.push_back(std::stoi(name));
    }
    return children;
}

TEST(RunCommand, EndsTheCommandWhenItsStarterOrSupervisorIsKilled)
{
    ScratchDirectory scratch;
    // The process that started the command runs in a process group of its own, as a shell's
    // job does; the signal goes to it alone, to its whole group (a terminal closing, a
    // shell's kill of the job), or to the supervisor alone.
    enum class Target { starter, starters_group, supervisor };
    struct Case {
        const char* name;
        Target target;
        int signal;
    } cases[] = {
        {"SIGKILL to the starter", Target::starter, SIGKILL},
        {"SIGHUP to the starter's group", Target::starters_group, SIGHUP},
        {"SIGINT to the starter's group", Target::starters_group, SIGINT},
        {"SIGTERM to the starter's group", Target::starters_group, SIGTERM},
        {"SIGKILL to the starter's group", Target::starters_group, SIGKILL},
        {"SIGKILL to the supervisor", Target::supervisor, SIGKILL},
    };
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path pid_file = scratch.path / (std::to_string(++number) + ".pid");
        const std::string script = grandchild_script(pid_file, true);
        const char* argv[] = {COMMAND_CALLER, "sh", "-c", script.c_str(), nullptr};
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
        pid_t starter = 0;
        ASSERT_EQ(posix_spawn(&starter, COMMAND_CALLER, nullptr, &attributes, const_cast<char**>(argv), environ), 0);
        posix_spawnattr_destroy(&attributes);
        auto grandchild = pid_in(pid_file);
        const std::vector<pid_t> supervisors = children_of(starter);
        switch (c.target) {
        case Target::starter: kill(starter, c.signal); break;
        case Target::starters_group: kill(-starter, c.signal); break;
        case Target::supervisor:
            ASSERT_EQ(supervisors.size(), 1u);
            kill(supervisors[0], c.signal);
            break;
        }
        const auto signalled = std::chrono::steady_clock::now();
        ASSERT_TRUE(grandchild) << "the shell did not start its grandchild";
        const auto outlived = wait_for_end(*grandchild, signalled);
        EXPECT_FALSE(running(*grandchild)) << "the grandchild " << *grandchild << " outlived the signal";
        if (running(*grandchild)) kill(*grandchild, SIGKILL);
        // Killed, or told by run_command that its supervisor was.
        kill(starter, SIGKILL);
        waitpid(starter, nullptr, 0);
        std::cout << "after " << c.name << ", the grandchild lived on for " << outlived.count() << " us\n";
    }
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
    // The signals its supervisor ignores keep their usual effect on the command.
    auto hung_up = run_command({"sh", "-c", "kill -HUP $$"}, {});
    ASSERT_FALSE(hung_up);
    EXPECT_EQ(hung_up.error().message(), "sh ended by signal 1");
}

}  // namespace
}  // namespace wasm_host::detail
