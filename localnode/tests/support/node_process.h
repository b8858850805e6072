// The stand-in node program `freenet` as a child process, for tests and benchmarks that run it
// beside themselves: `freenet network` in a data directory of its own on a loopback port,
// stopped with SIGKILL.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>
#include <sys/types.h>

namespace localnode::testing {

// A loopback port that was free a moment ago (the probe that found it is closed again).
std::uint16_t free_loopback_port();

struct NodeProcessOptions {
    bool discard_output = false;             // the node's standard output goes to /dev/null
    std::filesystem::path output_file{};     // when not empty, the node's standard output goes there
    std::vector<std::string> environment{};  // NAME=value settings added to the node's environment
    std::filesystem::path program{};         // another `freenet` than this build's
};

class NodeProcess {
public:
    // Starts the node and returns at once; it may not accept connections yet.
    NodeProcess(const std::filesystem::path& data_dir, std::uint16_t port, NodeProcessOptions options = {});
    ~NodeProcess();
    NodeProcess(const NodeProcess&) = delete;
    NodeProcess& operator=(const NodeProcess&) = delete;

    // Returns once the node accepts connections on its port, once it has exited, or after
    // `limit`, whichever comes first.
    void wait_until_listening(std::chrono::seconds limit) const;
    void kill_now();
    pid_t pid() const { return m_pid; }

private:
    std::uint16_t m_port = 0;
    pid_t m_pid = -1;
};

}  // namespace localnode::testing
