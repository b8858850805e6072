// The stand-in node program (`freenet`) in a temporary directory on a free loopback port, for
// tests that run the real contract modules. start() returns once the node accepts connections
// (or has exited), so a restart under load cannot outlast the retries of a test's bridge.
#pragma once

#include <node_process.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <random>
#include <string>

namespace kestrune_delegate::testing_support {

class StandInNode {
public:
    StandInNode()
    {
        std::random_device random;
        m_dir = std::filesystem::temp_directory_path() / ("kestrune-stand-in-node-" + std::to_string(random()));
        m_port = localnode::testing::free_loopback_port();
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
        m_process.emplace(m_dir, m_port, localnode::testing::NodeProcessOptions{.discard_output = true});
        m_process->wait_until_listening(std::chrono::seconds(60));
    }
    void kill_now()
    {
        if (m_process) m_process->kill_now();
    }

private:
    std::filesystem::path m_dir;
    std::uint16_t m_port = 0;
    std::optional<localnode::testing::NodeProcess> m_process;
};

}  // namespace kestrune_delegate::testing_support
