#include "node_process.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace localnode::testing {

std::uint16_t free_loopback_port()
{
    boost::asio::io_context context;
    boost::asio::ip::tcp::acceptor probe(context, {boost::asio::ip::make_address("127.0.0.1"), 0});
    return probe.local_endpoint().port();
}

NodeProcess::NodeProcess(const std::filesystem::path& data_dir, std::uint16_t port, NodeProcessOptions options)
    : m_port(port)
{
    // Everything the child needs is made before fork: the callers run threads, and the child
    // may only make system calls until exec (a stdio or allocator lock held by another thread
    // at fork would never be released in the child).
    const std::string port_text = std::to_string(port);
    const std::string dir = data_dir.string();
    const std::string program = options.program.empty() ? FREENET_PROGRAM : options.program.string();
    const std::string output = options.discard_output ? "/dev/null" : options.output_file.string();
    // The settings given come first: a lookup takes the first one of a name.
    std::vector<char*> environment;
    for (auto& setting : options.environment) environment.push_back(setting.data());
    for (char** setting = environ; *setting != nullptr; ++setting) environment.push_back(*setting);
    environment.push_back(nullptr);
    m_pid = fork();
    if (m_pid == 0) {
        // A test that ends abruptly (a sanitizer's halt) takes its node with it; otherwise the
        // node would hold ctest's output pipe open until the test's timeout.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (!output.empty()) {
            const int to = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (to >= 0 && to != STDOUT_FILENO) {
                ::dup2(to, STDOUT_FILENO);
                ::close(to);
            }
        }
        execle(program.c_str(), "freenet", "network", "--data-dir", dir.c_str(), "--config-dir", dir.c_str(),
               "--ws-api-port", port_text.c_str(), static_cast<char*>(nullptr), environment.data());
        _exit(127);
    }
}

NodeProcess::~NodeProcess() { kill_now(); }

void NodeProcess::wait_until_listening(std::chrono::seconds limit) const
{
    boost::asio::io_context context;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline && ::waitpid(m_pid, nullptr, WNOHANG) == 0) {
        boost::asio::ip::tcp::socket socket(context);
        boost::system::error_code refused;
        socket.connect({boost::asio::ip::make_address("127.0.0.1"), m_port}, refused);
        if (!refused) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void NodeProcess::kill_now()
{
    if (m_pid <= 0) return;
    ::kill(m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
    m_pid = -1;
}

}  // namespace localnode::testing
