// The program `freenet` itself: its commands, that an answered PUT survives kill -9, and its
// listener under a descriptor limit.
#include "node_fixture.h"

#include "node_process.h"
#include "wat.h"

#include <algorithm>
#include <arpa/inet.h>
#include <fstream>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace localnode::testing {
namespace {

using namespace freenet_api;

// Runs the program to its end and gives its exit status, 127 if it could not be executed, or -1 if
// a signal ended it.
int run_program(const std::vector<std::string>& arguments)
{
    // The pointers refer into arguments, which outlives the call, and the array is built before
    // fork so that the child has nothing left to allocate.
    std::vector<char*> argv{const_cast<char*>("freenet")};
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    // execv finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        execv(FREENET_PROGRAM, argv.data());
        // Reached when execv fails. _exit skips the exit handlers and stdio buffers copied from
        // the test process, which exit would run and flush a second time.
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A plain TCP connection to the node's port, or -1.
int connect_to(std::uint16_t port)
{
    // Close-on-exec keeps this descriptor out of node programs that the test starts while it is
    // open.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Reads the file afresh on each call, so repeated calls see what has been written since. A file
// that cannot be opened gives no lines.
std::vector<std::string> lines_of(const std::filesystem::path& file)
{
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

class ProcessTest : public NodeFixture {
protected:
    // Tries up to 200 times with 50 ms between attempts, so about ten seconds plus the time the
    // attempts take. Giving up records a failure and returns null, which callers must check before
    // they use the link.
    std::unique_ptr<NodeLink> connect_when_up(std::uint16_t port)
    {
        const std::string url = "ws://127.0.0.1:" + std::to_string(port) +
                                "/v1/contract/command?encodingProtocol=native";
        for (int attempt = 0; attempt < 200; ++attempt) {
            auto link = run_sync(io, NodeLink::connect(io.executor(), url));
            if (link) return std::move(link).value();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ADD_FAILURE() << "the node did not come up on port " << port;
        return nullptr;
    }
};

TEST_F(ProcessTest, UpdateHasNothingToDoAndUnknownCommandsAreRefused)
{
    EXPECT_EQ(run_program({"update", "--quiet"}), 0);
    EXPECT_EQ(run_program({"fly"}), 2);
}

TEST_F(ProcessTest, AnAnsweredPutSurvivesKillNine)
{
    dirs.push_back(fresh_temp_dir("process"));
    // A module whose validate_state with empty parameters accepts every state.
    const TestContract contract{wasm_host::testing::wat_to_wasm(wasm_host::testing::read_text_file(MIRROR_WAT)), {}};
    const std::uint16_t port = free_loopback_port();
    {
        // The inner scope ends the link and the first node before the second starts. kill_now also
        // waits for the process to be gone, so the restart finds the same port and directory no
        // longer in use by it; the destructor's second call then does nothing.
        NodeProcess node(dirs.back(), port);
        auto link = connect_when_up(port);
        ASSERT_TRUE(link);
        ASSERT_TRUE(contract_response<PutResponse>(ask(*link, contract.put({1, 2, 3})))) << "PUT not answered";
        node.kill_now();
    }
    // The same directory as before: the state read below can come from nowhere but what the killed
    // node left there.
    NodeProcess restarted(dirs.back(), port);
    auto link = connect_when_up(port);
    ASSERT_TRUE(link);
    EXPECT_EQ(ask(*link, contract.get()), contract_answer(GetResponse{contract.key(), std::nullopt, {1, 2, 3}}));
}

// What the node writes as a client puts a contract and polls it: connections and changes at
// the default level, each answer only at debug, as KESTRUNE_LOG says.
TEST_F(ProcessTest, KestruneLogDecidesWhichLinesTheNodeWrites)
{
    const TestContract contract{wasm_host::testing::wat_to_wasm(wasm_host::testing::read_text_file(MIRROR_WAT)), {}};
    const struct {
        const char* name;
        std::vector<std::string> environment;
        bool connections_and_changes;
        bool polls;
    } cases[] = {
        {"unset", {}, true, false},
        {"empty", {"KESTRUNE_LOG="}, true, false},
        {"debug", {"KESTRUNE_LOG=debug"}, true, true},
        {"debug for the node alone", {"KESTRUNE_LOG=warn,localnode=debug"}, true, true},
        {"debug for the delegate alone", {"KESTRUNE_LOG=info,kestrune_delegate=debug"}, true, false},
        {"warnings only", {"KESTRUNE_LOG=warn"}, false, false},
    };
    // Each case has its own node, directory and port, so its client is connection 1 and its output
    // holds no lines of another case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dirs.push_back(fresh_temp_dir("process"));
        const auto output = dirs.back() / "node.out";
        const std::uint16_t port = free_loopback_port();
        NodeProcess node(dirs.back(), port, {.output_file = output, .environment = c.environment});
        {
            auto link = connect_when_up(port);
            ASSERT_TRUE(link);
            ASSERT_TRUE(contract_response<PutResponse>(ask(*link, contract.put({1, 2}))));
            for (int poll = 0; poll < 3; ++poll)
                ASSERT_TRUE(contract_response<GetResponse>(ask(*link, contract.get())));
        }
        // The output is read after the node is dead, so the counts cannot change meanwhile.
        // SIGKILL gives it no chance to flush, so a line still in its own buffer would be missing
        // here.
        node.kill_now();
        const auto lines = lines_of(output);
        // Counts lines that begin with the text, so the log lines must carry nothing, such as a
        // time, in front of it.
        const auto count = [&](const std::string& start) {
            return std::ranges::count_if(lines, [&](const std::string& line) { return line.starts_with(start); });
        };
        EXPECT_EQ(count("client connection 1 opened"), c.connections_and_changes ? 1 : 0);
        EXPECT_EQ(count("PUT " + contract.key().id_text() + " on connection 1: "), c.connections_and_changes ? 1 : 0);
        // One line for each of the three polls above, or none at all.
        EXPECT_EQ(count("GET " + contract.key().id_text() + " on connection 1: "), c.polls ? 3 : 0);
    }
}

// A hundred connections held open under a limit of 64 descriptors: the node stops accepting
// with one warning, rather than spinning on the failure with a line each time, keeps
// descriptors for the work of the connections it has (a PUT opens the store's journal), and
// accepts again once the connections end.
TEST_F(ProcessTest, ADescriptorLimitPausesAcceptingWithOneWarning)
{
    dirs.push_back(fresh_temp_dir("process"));
    const auto output = dirs.back() / "node.out";
    const std::uint16_t port = free_loopback_port();
    NodeProcess node(dirs.back(), port, {.output_file = output});
    // Connected before the limit drops, so this client already has its descriptor and can be used
    // for the PUT while accepting is paused.
    auto client = connect_when_up(port);
    ASSERT_TRUE(client);
    const rlimit low{64, 64};
    // Lowers the limit of the running node, not of the test, which needs a hundred descriptors
    // itself. Descriptors the node already has open stay open.
    ASSERT_EQ(::prlimit(node.pid(), RLIMIT_NOFILE, &low, nullptr), 0);

    std::vector<int> held;
    for (int i = 0; i < 100; ++i) {
        // The kernel completes a connection from the listen queue before the node accepts it, so a
        // success here does not mean that the node has spent a descriptor on it.
        if (const int fd = connect_to(port); fd >= 0) held.push_back(fd);
    }
    const auto count_paused = [&] {
        return std::ranges::count_if(lines_of(output), [](const std::string& line) {
            return line.find(" - pausing accepting connections") != std::string::npos;
        });
    };
    // A node that logs each failed accept writes megabytes a second.
    const auto written = [&] { return std::filesystem::file_size(output); };
    // Waits at most about ten seconds (500 times 20 ms), and ends early at the first warning or
    // once the output reaches 100,000 bytes.
    for (int i = 0; i < 500 && written() < 100'000 && count_paused() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_LT(written(), 100'000u);
    EXPECT_EQ(count_paused(), 1);
    const TestContract contract{wasm_host::testing::wat_to_wasm(wasm_host::testing::read_text_file(MIRROR_WAT)), {}};
    // The hundred connections are still held here, so this answer shows that the node kept
    // descriptors free for its store.
    EXPECT_TRUE(contract_response<PutResponse>(ask(*client, contract.put({4, 5})))) << "PUT not answered";

    for (const int fd : held) ::close(fd);
    // A new link needs a fresh accept, which shows that the pause ended after the held connections
    // closed.
    auto link = connect_when_up(port);
    ASSERT_TRUE(link);
    EXPECT_TRUE(std::holds_alternative<HostResponse>(ask(*link, node_diagnostics_request())));
    EXPECT_EQ(count_paused(), 1);
    // Far below one line for each held connection.
    EXPECT_LT(lines_of(output).size(), 20u);
}

}  // namespace
}  // namespace localnode::testing
