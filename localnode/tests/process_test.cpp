// The program `freenet` itself: its commands, and that an answered PUT survives kill -9.
#include "node_fixture.h"

#include "wat.h"

#include <boost/asio/ip/tcp.hpp>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace localnode::testing {
namespace {

using namespace freenet_api;

// A running `freenet network` in a data directory of its own; killed with SIGKILL.
class NodeProcess {
public:
    NodeProcess(const std::filesystem::path& data_dir, std::uint16_t port)
    {
        // Everything the child needs is made before fork: the test runs threads, and the
        // child may only make system calls until exec.
        const std::string port_text = std::to_string(port);
        const std::string dir = data_dir.string();
        m_pid = fork();
        if (m_pid == 0) {
            execl(FREENET_PROGRAM, "freenet", "network", "--data-dir", dir.c_str(), "--config-dir", dir.c_str(),
                  "--ws-api-port", port_text.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~NodeProcess() { kill_now(); }

    void kill_now()
    {
        if (m_pid <= 0) return;
        ::kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }

private:
    pid_t m_pid = -1;
};

int run_program(const std::vector<std::string>& arguments)
{
    std::vector<char*> argv{const_cast<char*>("freenet")};
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        execv(FREENET_PROGRAM, argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class ProcessTest : public NodeFixture {
protected:
    std::unique_ptr<NodeLink> connect_when_up(std::uint16_t port)
    {
        const std::string url = "ws://127.0.0.1:" + std::to_string(port) + "/v1/contract/command?encodingProtocol=native";
        for (int attempt = 0; attempt < 200; ++attempt) {
            auto link = run_sync(io, NodeLink::connect(io.executor(), url));
            if (link) return std::move(link).value();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ADD_FAILURE() << "the node did not come up on port " << port;
        return nullptr;
    }

    static std::uint16_t free_port()
    {
        boost::asio::io_context context;
        boost::asio::ip::tcp::acceptor probe(context, {boost::asio::ip::make_address("127.0.0.1"), 0});
        return probe.local_endpoint().port();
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
    const std::uint16_t port = free_port();
    {
        NodeProcess node(dirs.back(), port);
        auto link = connect_when_up(port);
        ASSERT_TRUE(link);
        ASSERT_TRUE(contract_response<PutResponse>(ask(*link, contract.put({1, 2, 3})))) << "PUT not answered";
        node.kill_now();
    }
    NodeProcess restarted(dirs.back(), port);
    auto link = connect_when_up(port);
    ASSERT_TRUE(link);
    EXPECT_EQ(ask(*link, contract.get()), contract_answer(GetResponse{contract.key(), std::nullopt, {1, 2, 3}}));
}

}  // namespace
}  // namespace localnode::testing
