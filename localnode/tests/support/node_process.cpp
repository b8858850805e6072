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
    m_pid = fork();
    if (m_pid == 0) {
        // A test that ends abruptly (a sanitizer's halt) takes its node with it; otherwise the
        // node would hold ctest's output pipe open until the test's timeout.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (options.discard_output) {
            const int null_output = ::open("/dev/null", O_WRONLY);
            if (null_output >= 0) ::dup2(null_output, STDOUT_FILENO);
        }
        execl(FREENET_PROGRAM, "freenet", "network", "--data-dir", dir.c_str(), "--config-dir", dir.c_str(),
              "--ws-api-port", port_text.c_str(), static_cast<char*>(nullptr));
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
