// The real kestrune-delegate program: what it writes and how it ends at start-up.
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// POSIX leaves it to the program to declare this variable; the constructor of Program reads it to
// build the child's environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Binding to port 0 makes the kernel pick an unused port, which getsockname then reads back. The
// socket is closed again so that the program under test can bind the same number.
std::uint16_t free_port()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// The kernel completes the handshake for a listening socket by itself, so true means that
// something listens on the port, not that it has accepted or answered anything.
bool accepts_connections(std::uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

// A connected loopback socket, or -1.
int connect_to(std::uint16_t port)
{
    // Close-on-exec keeps a client socket out of any program spawned while it is open.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
    ::close(fd);
    return -1;
}

// The status line with which the service answers a WebSocket opening request, or "" when it
// answers nothing within 5 s.
std::string upgrade_status_line(std::uint16_t port)
{
    const int fd = connect_to(port);
    if (fd < 0) return "";
    // The limit holds for each recv call: one that gets nothing in that time returns -1 and ends
    // the loop below.
    const timeval five_seconds{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &five_seconds, sizeof five_seconds);
    const std::string request =
        "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    std::string response;
    // If the service has already closed the connection, a plain send could raise SIGPIPE and end
    // the whole test program. With this flag it returns -1 and the response stays empty.
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
        char buffer[512];
        // TCP may deliver the status line in pieces, so reading goes on until its line end has
        // arrived.
        while (response.find("\r\n") == std::string::npos) {
            const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
            if (got <= 0) break;
            response.append(buffer, static_cast<std::size_t>(got));
        }
    }
    ::close(fd);
    // Without a line end, find gives npos and substr returns whatever came, which is "" when
    // nothing did.
    return response.substr(0, response.find("\r\n"));
}

// kestrune-delegate started with the test's environment plus `extra`, standard input from
// /dev/null; killed when the object goes away.
class Program {
public:
    explicit Program(const std::vector<std::string>& extra)
    {
        std::vector<std::string> env;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string text = *entry;
            // Settings of the shell that runs the tests must not leak into the child: the
            // KESTRUNE_ variables and NO_COLOR it sees are only those in `extra`.
            if (text.starts_with("KESTRUNE_") || text.starts_with("NO_COLOR=")) continue;
            env.push_back(text);
        }
        env.insert(env.end(), extra.begin(), extra.end());
        std::vector<char*> envp;
        // These pointers lead into the strings of `env`, so `env` must not grow or change from
        // here until posix_spawn has returned.
        for (auto& text : env) envp.push_back(text.data());
        envp.push_back(nullptr);

        int out[2];
        int err[2];
        // A constructor can't use the ASSERT_ macros, which return from the function, hence
        // EXPECT_. Close-on-exec keeps the pipe ends out of other children: a second Program
        // holding the first one's write end would delay end of file on that pipe. The copies made
        // by dup2 at 1 and 2 don't carry the flag, so the child keeps those.
        EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        // argv takes pointers to non-const characters, so the path is copied into a writable
        // array.
        char program[] = KESTRUNE_DELEGATE_PROGRAM;
        char* argv[] = {program, nullptr};
        EXPECT_EQ(::posix_spawn(&m_pid, program, &actions, nullptr, argv, envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        ::close(err[1]);
        // Only the read ends are kept. With the write ends closed in this process, drain() meets
        // end of file once the program is gone.
        m_out = out[0];
        m_err = err[0];
    }

    ~Program()
    {
        // A process that was already waited for must not be signalled: its number may belong to
        // another process by now.
        if (!m_exited) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        ::close(m_out);
        ::close(m_err);
    }

    // The exit status once the program has ended (within 10 s), or -1.
    int wait_for_exit()
    {
        // Up to 1000 polls with 10 ms between them make the 10 s. Nothing is read meanwhile, so
        // what the program writes before it ends has to fit in the pipes' buffers.
        for (int i = 0; i < 1000 && !m_exited; ++i) {
            int status = 0;
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_exited = true;
                // An end by a signal has no exit status and is stored as -1, so the caller sees
                // the same value as for a program that is still running.
                m_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            } else {
                std::this_thread::sleep_for(10ms);
            }
        }
        drain();
        return m_exited ? m_status : -1;
    }

    pid_t pid() const { return m_pid; }
    // Not const, because asking may collect the ended child. The status is then recorded here, as
    // a second waitpid for the same child would fail.
    bool running()
    {
        int status = 0;
        if (!m_exited && ::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_exited = true;
            m_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        return !m_exited;
    }

    // Waits until the program listens on `port` (10 s at most).
    bool wait_until_listening(std::uint16_t port)
    {
        for (int i = 0; i < 1000; ++i) {
            if (accepts_connections(port)) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

    // What the program has written so far.
    const std::string& out()
    {
        // The text accumulates, so each call returns everything since the start, and a reference
        // from an earlier call shows the later output too.
        drain();
        return m_out_text;
    }
    const std::string& err()
    {
        drain();
        return m_err_text;
    }

private:
    void drain()
    {
        // Both pipes are read whichever text was asked for; the pairs hold pointers so that the
        // members themselves grow.
        for (auto [fd, text] : {std::pair{m_out, &m_out_text}, std::pair{m_err, &m_err_text}}) {
            pollfd ready{fd, POLLIN, 0};
            // A stream that stays quiet for 50 ms counts as read out for now; what comes later is
            // picked up by the next call. After the program has ended, poll reports the hang-up at
            // once and read returns 0, so the break is what ends the loop.
            while (::poll(&ready, 1, 50) > 0) {
                char buffer[4096];
                const ssize_t got = ::read(fd, buffer, sizeof buffer);
                if (got <= 0) break;
                text->append(buffer, static_cast<std::size_t>(got));
            }
        }
    }

    pid_t m_pid = -1;
    int m_out = -1;
    int m_err = -1;
    // True once waitpid has collected the child; from then on m_pid must not be waited for or
    // signalled.
    bool m_exited = false;
    int m_status = -1;
    std::string m_out_text;
    std::string m_err_text;
};

// Only lines that end in a newline count: "a\nb\nc" gives "a" and "b", so a line caught half
// written is left out.
std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(text.substr(start, end - start));
    }
    return lines;
}

// GoogleTest builds a new fixture for each test, so each has its own directory and port. The
// "data" directory itself is not created here; the program has to do that.
class DelegateProgram : public testing::Test {
protected:
    kestrune_delegate::testing_support::TempDir m_dir{"program"};
    std::uint16_t m_port = free_port();
    std::string data_dir_setting() const { return "KESTRUNE_DATA_DIR_OVERRIDE=" + (m_dir.path() / "data").string(); }
    std::string port_setting() const { return "KESTRUNE_IPC_PORT=" + std::to_string(m_port); }
};

TEST_F(DelegateProgram, WritesNothingWithTheFilterUnset)
{
    Program program({data_dir_setting(), port_setting()});
    ASSERT_TRUE(program.wait_until_listening(m_port)) << program.err();
    // The port opens before start-up is quite over, so late output gets a moment to reach the
    // pipes before they are checked.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(program.out(), "");
    EXPECT_EQ(program.err(), "");
    EXPECT_TRUE(fs::exists(m_dir.path() / "data" / "kestrune.sqlite"));
    EXPECT_FALSE(fs::exists(m_dir.path() / "data" / "identity.key"));
}

TEST_F(DelegateProgram, LogsEachOverrideThenWhereItListens)
{
    Program program({data_dir_setting(), port_setting(), "KESTRUNE_LOG=info", "NO_COLOR=1"});
    ASSERT_TRUE(program.wait_until_listening(m_port)) << program.err();
    std::this_thread::sleep_for(100ms);
    // The start-up unlock task runs beside the listener: its line may come anywhere after the
    // port's warning.
    auto lines = lines_of(program.out());
    const auto stays_locked = std::ranges::find_if(lines, [](const std::string& line) {
        return line.ends_with(
            "  INFO kestrune_delegate::ipc: no KESTRUNE_DEV_PASSPHRASE and no interactive terminal "
            "attached - delegate stays locked until a UI sends an `unlock` request");
    });
    // Must be fatal: erasing the end iterator below would be undefined behaviour.
    ASSERT_NE(stays_locked, lines.end()) << program.out();
    lines.erase(stays_locked);
    ASSERT_EQ(lines.size(), 3u) << program.out();
    // Lines are compared from the level on; whatever stands before it is not checked.
    EXPECT_TRUE(
        lines[0].ends_with("  WARN kestrune_delegate: KESTRUNE_DATA_DIR_OVERRIDE is set - using it instead of "
                           "the real platform data directory. Dev/test only. dir=\"" +
                           (m_dir.path() / "data").string() + "\""))
        << lines[0];
    EXPECT_TRUE(
        lines[1].ends_with("  WARN kestrune_delegate: KESTRUNE_IPC_PORT is set - listening there instead of "
                           "the standard IPC port. Dev/test only. port=" +
                           std::to_string(m_port)))
        << lines[1];
    EXPECT_TRUE(
        lines[2].ends_with("  INFO kestrune_delegate::ipc: delegate IPC listening (loopback only) "
                           "addr=127.0.0.1:" +
                           std::to_string(m_port)))
        << lines[2];
    EXPECT_EQ(lines[0].find('\x1b'), std::string::npos);
}

TEST_F(DelegateProgram, StartUpFailuresEndWithStatusOne)
{
    const fs::path file = m_dir.path() / "a file";
    // The temporary stream is destroyed at the end of the statement, so the file is written and
    // closed before the program starts.
    std::ofstream(file) << "x";
    {
        Program program({"KESTRUNE_DATA_DIR_OVERRIDE=" + file.string(), port_setting()});
        EXPECT_EQ(program.wait_for_exit(), 1);
        EXPECT_EQ(program.err(), "Error: File exists\n");
    }
    {
        fs::create_directories(m_dir.path() / "data");
        // The file needs content that lacks the SQLite header, because SQLite takes an empty file
        // for a new database.
        std::ofstream(m_dir.path() / "data" / "kestrune.sqlite") << std::string(4096, 'x');
        Program program({data_dir_setting(), port_setting()});
        EXPECT_EQ(program.wait_for_exit(), 1);
        EXPECT_EQ(program.err(), "Error: file is not a database\n");
    }
}

TEST_F(DelegateProgram, ASecondInstanceOnTheSamePortFailsAndTheFirstGoesOn)
{
    Program first({data_dir_setting(), port_setting()});
    ASSERT_TRUE(first.wait_until_listening(m_port)) << first.err();
    // The second instance gets a data directory of its own, so the port is the only thing the two
    // compete for.
    Program second({"KESTRUNE_DATA_DIR_OVERRIDE=" + (m_dir.path() / "second").string(), port_setting()});
    EXPECT_EQ(second.wait_for_exit(), 1);
    EXPECT_EQ(second.err(), "Error: Address already in use\n");
    EXPECT_TRUE(accepts_connections(m_port));
}

// Any local process can open connections faster than the service closes them: running out of
// file descriptors pauses accepting instead of ending the service.
TEST_F(DelegateProgram, RunningOutOfFileDescriptorsPausesAcceptingAndServiceGoesOn)
{
    Program program({data_dir_setting(), port_setting(), "KESTRUNE_LOG=warn", "NO_COLOR=1"});
    ASSERT_TRUE(program.wait_until_listening(m_port)) << program.err();
    // The limit is lowered from outside once the program listens, so start-up itself is not
    // affected. It allows descriptors 0 to 63; ones already open stay valid, and further ones
    // fail.
    const rlimit low{64, 64};
    ASSERT_EQ(::prlimit(program.pid(), RLIMIT_NOFILE, &low, nullptr), 0);

    std::vector<int> clients;
    // 100 clients are more than 64 descriptors can serve. Connections not yet accepted wait in the
    // kernel's listen queue, so connecting can succeed even while the program accepts nothing.
    for (int i = 0; i < 100; ++i) {
        const int fd = connect_to(m_port);
        if (fd >= 0) clients.push_back(fd);
    }
    const std::string paused = "  WARN kestrune_delegate::ipc: out of file descriptors - pausing accepting connections";
    const auto count_paused = [&] {
        return std::ranges::count_if(lines_of(program.out()),
                                     [&](const std::string& line) { return line.find(paused) != std::string::npos; });
    };
    for (int i = 0; i < 500 && count_paused() == 0; ++i) std::this_thread::sleep_for(20ms);
    // Exactly one line, however many connections are waiting: the warning must not be repeated for
    // each failed accept.
    EXPECT_EQ(count_paused(), 1) << program.out();

    for (const int fd : clients) ::close(fd);
    std::string status;
    // Accepting may resume only some time after the clients have gone, hence the retries. A full
    // upgrade is asked for because a bare connect would succeed from the listen queue alone.
    for (int i = 0; i < 100 && status.empty(); ++i) {
        status = upgrade_status_line(m_port);
        if (status.empty()) std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(status, "HTTP/1.1 101 Switching Protocols");
    EXPECT_TRUE(program.running()) << program.err();
    EXPECT_EQ(count_paused(), 1) << program.out();
}

}  // namespace
