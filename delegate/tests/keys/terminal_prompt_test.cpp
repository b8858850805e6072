// The terminal prompt against a real pseudo-terminal: the child process gets it as its
// controlling terminal, as the service does when started from a shell.
#include "keys/passphrase.h"

#include <gtest/gtest.h>

#include <cstring>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Reads from the terminal's master side until `wanted` has appeared (or 5 s have passed).
std::string read_until(int master, std::string_view wanted)
{
    std::string seen;
    while (seen.find(wanted) == std::string::npos) {
        pollfd ready{master, POLLIN, 0};
        if (::poll(&ready, 1, 5000) <= 0) break;
        char buffer[256];
        const ssize_t got = ::read(master, buffer, sizeof buffer);
        if (got <= 0) break;
        seen.append(buffer, static_cast<std::size_t>(got));
    }
    return seen;
}

TEST(TerminalPrompt, AsksOnTheControllingTerminalWithEchoOff)
{
    int result_pipe[2];
    ASSERT_EQ(::pipe(result_pipe), 0);
    int master = -1;
    const pid_t child = ::forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(result_pipe[0]);
        auto answer = kestrune_delegate::keys::prompt_on_terminal("Passphrase: ");
        const std::string report = answer ? "ok:" + *answer : "error:" + answer.error().message();
        (void)!::write(result_pipe[1], report.data(), report.size());
        ::_exit(0);
    }
    ::close(result_pipe[1]);

    EXPECT_NE(read_until(master, "Passphrase: ").find("Passphrase: "), std::string::npos);
    const std::string typed = "s3cret words\n";
    ASSERT_EQ(::write(master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));

    std::string report;
    char buffer[256];
    for (ssize_t got; (got = ::read(result_pipe[0], buffer, sizeof buffer)) > 0;) {
        report.append(buffer, static_cast<std::size_t>(got));
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_EQ(report, "ok:s3cret words");

    // Only the line end came back: the typed characters were not echoed.
    pollfd ready{master, POLLIN, 0};
    std::string echoed;
    while (::poll(&ready, 1, 200) > 0) {
        const ssize_t got = ::read(master, buffer, sizeof buffer);
        if (got <= 0) break;
        echoed.append(buffer, static_cast<std::size_t>(got));
    }
    EXPECT_EQ(echoed.find("s3cret"), std::string::npos) << echoed;
    ::close(master);
    ::close(result_pipe[0]);
}

TEST(TerminalPrompt, FailsWithoutAControllingTerminal)
{
    int result_pipe[2];
    ASSERT_EQ(::pipe(result_pipe), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::setsid();  // a new session has no controlling terminal
        auto answer = kestrune_delegate::keys::prompt_on_terminal("Passphrase: ");
        const char verdict = answer ? 'y' : 'n';
        (void)!::write(result_pipe[1], &verdict, 1);
        ::_exit(0);
    }
    ::close(result_pipe[1]);
    char verdict = 0;
    EXPECT_EQ(::read(result_pipe[0], &verdict, 1), 1);
    EXPECT_EQ(verdict, 'n');
    ::waitpid(child, nullptr, 0);
    ::close(result_pipe[0]);
}

}  // namespace
