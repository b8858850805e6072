// The stand-in node program (`freenet`, path in FREENET_PROGRAM) in a temporary directory on a
// free loopback port, for tests that run the real contract modules. start() returns once the
// node accepts connections (or has exited), so a restart under load cannot outlast the
// retries of a test's bridge.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace kestrune_delegate::testing_support {

class StandInNode {
public:
    StandInNode()
    {
        std::random_device random;
        m_dir = std::filesystem::temp_directory_path() / ("kestrune-stand-in-node-" + std::to_string(random()));
        {
            boost::asio::io_context context;
            boost::asio::ip::tcp::acceptor probe(context, {boost::asio::ip::make_address("127.0.0.1"), 0});
            m_port = probe.local_endpoint().port();
        }
        start();
    }
    ~StandInNode()
    {
        kill_now();
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }
    StandInNode(const StandInNode&) = delete;
    StandInNode& operator=(const StandInNode&) = delete;

    std::string url() const
    {
        return "ws://127.0.0.1:" + std::to_string(m_port) + "/v1/contract/command?encodingProtocol=native";
    }
    void start()
    {
        const std::string dir = m_dir.string();
        const std::string port = std::to_string(m_port);
        // The test runs threads, so the child makes only system calls until exec: a stdio or
        // allocator lock held by another thread at fork would never be released in the child.
        m_pid = fork();
        if (m_pid == 0) {
            const int null_output = ::open("/dev/null", O_WRONLY);
            if (null_output >= 0) ::dup2(null_output, STDOUT_FILENO);
            execl(FREENET_PROGRAM, "freenet", "network", "--data-dir", dir.c_str(), "--config-dir", dir.c_str(),
                  "--ws-api-port", port.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        wait_until_listening();
    }
    void kill_now()
    {
        if (m_pid <= 0) return;
        ::kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }

private:
    void wait_until_listening() const
    {
        boost::asio::io_context context;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline && ::waitpid(m_pid, nullptr, WNOHANG) == 0) {
            boost::asio::ip::tcp::socket socket(context);
            boost::system::error_code refused;
            socket.connect({boost::asio::ip::make_address("127.0.0.1"), m_port}, refused);
            if (!refused) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    std::filesystem::path m_dir;
    std::uint16_t m_port = 0;
    pid_t m_pid = -1;
};

}  // namespace kestrune_delegate::testing_support
