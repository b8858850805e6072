// Hostile local clients of the two programs, and the programs as child processes watched from
// outside: their resident memory from /proc, and what a client observes (a connection closed,
// a fresh client answered). Shared by the process tests of the transport and its benchmark;
// plain sockets only, so that they measure any build of the programs alike.
#pragma once

#include "node_process.h"
#include "resident_memory.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace hostile {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

using bench::mib;
using bench::resident_kib;
using bench::restart_peak;
using bench::settled_kib;
using bench::status_kib;

// A loopback socket connected within a second (a listener whose queue is full lets a
// connection wait much longer), or -1. Its receive buffer is small and fixed: a machine that
// lets buffers grow to many MiB would otherwise take a whole long reply that the client never
// reads.
inline int connect_to(std::uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    const int receive_buffer = 64 * 1024;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (!connected && errno == EINPROGRESS) {
        pollfd watched{fd, POLLOUT, 0};
        int error = 0;
        socklen_t length = sizeof error;
        connected = ::poll(&watched, 1, 1000) == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 &&
                    error == 0;
    }
    if (connected && ::fcntl(fd, F_SETFL, 0) == 0) return fd;
    ::close(fd);
    return -1;
}

// Lets this process open as many descriptors as its hard limit allows.
inline void raise_descriptor_limit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

// One of the programs as a child process in a fresh folder, with a descriptor limit of its own
// when one is given; it ends with this process (or the object), and its folder goes with it.
class Child {
public:
    // `arguments` and `environment` may name the folder as "{dir}" and the port as "{port}".
    Child(const std::string& program, std::vector<std::string> arguments, std::vector<std::string> environment,
          rlim_t descriptor_limit = 0)
        : m_dir(std::filesystem::temp_directory_path() /
                ("kestrune-hostile-" + std::to_string(std::random_device()()))),
          m_port(localnode::testing::free_loopback_port())
    {
        std::filesystem::create_directories(m_dir);
        for (auto* list : {&arguments, &environment}) {
            for (auto& text : *list) text = filled(text);
        }
        const pid_t parent = ::getpid();
        m_pid = ::fork();
        if (m_pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent) ::_exit(127);
            if (descriptor_limit > 0) {
                const rlimit limit{descriptor_limit, descriptor_limit};
                ::setrlimit(RLIMIT_NOFILE, &limit);
            }
            for (const auto& setting : environment) ::putenv(const_cast<char*>(setting.c_str()));
            std::vector<char*> argv{const_cast<char*>(program.c_str())};
            for (auto& argument : arguments) argv.push_back(argument.data());
            argv.push_back(nullptr);
            const int quiet = ::open("/dev/null", O_RDWR);
            ::dup2(quiet, 0);
            ::dup2(quiet, 1);
            ::execv(program.c_str(), argv.data());
            ::_exit(127);
        }
    }
    ~Child()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return m_pid; }
    std::uint16_t port() const { return m_port; }

    // Whether the program accepts connections within a minute.
    bool wait_until_listening() const
    {
        for (int i = 0; i < 600; ++i) {
            if (const int fd = connect_to(m_port); fd >= 0) {
                ::close(fd);
                return true;
            }
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }
    bool running() const { return ::waitpid(m_pid, nullptr, WNOHANG) == 0; }

private:
    std::string filled(std::string text) const
    {
        for (const auto& [name, value] : {std::pair<std::string, std::string>{"{dir}", m_dir.string()},
                                          std::pair<std::string, std::string>{"{port}", std::to_string(m_port)}}) {
            for (auto at = text.find(name); at != std::string::npos; at = text.find(name))
                text.replace(at, name.size(), value);
        }
        return text;
    }

    std::filesystem::path m_dir;
    std::uint16_t m_port;
    pid_t m_pid = -1;
};

// The stand-in node, and the request service (whose allocator is asked to keep nothing freed
// back, so that what it lets go of leaves its resident memory).
inline Child start_node(const std::string& program, rlim_t descriptor_limit = 0)
{
    return Child(program,
                 {"network", "--data-dir", "{dir}/data", "--config-dir", "{dir}/config", "--ws-api-port", "{port}"},
                 {"ASAN_OPTIONS=quarantine_size_mb=1:detect_leaks=0"}, descriptor_limit);
}
inline Child start_delegate(const std::string& program, rlim_t descriptor_limit = 0)
{
    return Child(program, {},
                 {"KESTRUNE_DATA_DIR_OVERRIDE={dir}", "KESTRUNE_IPC_PORT={port}",
                  "ASAN_OPTIONS=quarantine_size_mb=1:detect_leaks=0"},
                 descriptor_limit);
}

// The request service of a node of its own (a child of the caller's, listening on `node_port`).
inline Child start_delegate_with_node(const std::string& program, std::uint16_t node_port)
{
    return Child(program, {},
                 {"KESTRUNE_DATA_DIR_OVERRIDE={dir}", "KESTRUNE_IPC_PORT={port}",
                  "KESTRUNE_FREENET_WS_URL=ws://127.0.0.1:" + std::to_string(node_port) +
                      "/v1/contract/command?encodingProtocol=native",
                  "ASAN_OPTIONS=quarantine_size_mb=1:detect_leaks=0"});
}

inline constexpr const char* node_path = "/v1/contract/command?encodingProtocol=native";
inline constexpr const char* service_path = "/";

// A WebSocket opening request for `path`, announcing a body of `body_bytes` when not zero.
inline std::string upgrade_request(const std::string& path, std::size_t body_bytes = 0)
{
    std::string request = "GET " + path +
                          " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                          "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n";
    if (body_bytes > 0) request += "Content-Length: " + std::to_string(body_bytes) + "\r\n";
    return request + "\r\n";
}

// Whether `fd` was closed by the other side (or failed) within `wait`; what arrives before the
// end is read and dropped.
inline bool closed_within(int fd, std::chrono::milliseconds wait)
{
    const auto end = Clock::now() + wait;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
        pollfd watched{fd, POLLIN | POLLRDHUP, 0};
        if (::poll(&watched, 1, static_cast<int>(std::max<long>(0, left.count()))) <= 0) return false;
        if (watched.revents & (POLLERR | POLLHUP | POLLRDHUP)) return true;
        char dropped[65536];
        if (::recv(fd, dropped, sizeof dropped, MSG_DONTWAIT) <= 0) return true;
    }
}

// The status line with which a fresh client's opening request for `path` is answered within
// `wait`, or "" when it is not (a refused connection counts as no answer and is tried again).
inline std::string fresh_upgrade_status(std::uint16_t port, const std::string& path, std::chrono::seconds wait)
{
    const auto end = Clock::now() + wait;
    while (Clock::now() < end) {
        const int fd = connect_to(port);
        if (fd < 0) {
            std::this_thread::sleep_for(100ms);
            continue;
        }
        const std::string request = upgrade_request(path);
        std::string response;
        if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
            while (response.find("\r\n") == std::string::npos && Clock::now() < end) {
                pollfd watched{fd, POLLIN, 0};
                if (::poll(&watched, 1, 100) <= 0) continue;
                char buffer[512];
                const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
                if (got <= 0) break;
                response.append(buffer, static_cast<std::size_t>(got));
            }
        }
        ::close(fd);
        if (response.find("\r\n") != std::string::npos) return response.substr(0, response.find("\r\n"));
    }
    return "";
}

// Connections that are open; each is closed when the set goes.
class Connections {
public:
    Connections() = default;
    ~Connections()
    {
        for (const int fd : m_fds) ::close(fd);
    }
    Connections(const Connections&) = delete;
    Connections& operator=(const Connections&) = delete;

    // Opens up to `count` more connections to `port`; how many opened.
    std::size_t open(std::uint16_t port, std::size_t count)
    {
        std::size_t opened = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const int fd = connect_to(port);
            if (fd < 0) continue;
            m_fds.push_back(fd);
            ++opened;
        }
        return opened;
    }

    // Sends `bytes` to every connection, as far as each takes them within `wait`; returns how
    // many connections the other side closed meanwhile (a failed send counts as closed).
    std::size_t send_to_all(const std::string& bytes, std::chrono::milliseconds wait)
    {
        std::vector<std::size_t> sent(m_fds.size(), 0);
        std::vector<bool> closed(m_fds.size(), false);
        const auto end = Clock::now() + wait;
        for (bool pending = true; pending && Clock::now() < end;) {
            pending = false;
            std::vector<pollfd> watched;
            std::vector<std::size_t> which;
            for (std::size_t i = 0; i < m_fds.size(); ++i) {
                if (closed[i] || sent[i] == bytes.size()) continue;
                watched.push_back(pollfd{m_fds[i], POLLOUT, 0});
                which.push_back(i);
            }
            if (watched.empty()) break;
            pending = true;
            if (::poll(watched.data(), watched.size(), 100) <= 0) continue;
            for (std::size_t k = 0; k < watched.size(); ++k) {
                const std::size_t i = which[k];
                if (watched[k].revents & (POLLERR | POLLHUP)) {
                    closed[i] = true;
                    continue;
                }
                if (!(watched[k].revents & POLLOUT)) continue;
                const ssize_t put = ::send(m_fds[i], bytes.data() + sent[i],
                                           std::min<std::size_t>(bytes.size() - sent[i], 1 << 20),
                                           MSG_NOSIGNAL | MSG_DONTWAIT);
                if (put < 0 && errno != EAGAIN && errno != EWOULDBLOCK) closed[i] = true;
                if (put > 0) sent[i] += static_cast<std::size_t>(put);
            }
        }
        return static_cast<std::size_t>(std::count(closed.begin(), closed.end(), true));
    }

    // How many of the connections the other side has closed within `wait` (all of them are
    // watched at once).
    std::size_t closed_within(std::chrono::milliseconds wait)
    {
        const auto end = Clock::now() + wait;
        std::vector<bool> closed(m_fds.size(), false);
        std::size_t count = 0;
        while (count < m_fds.size() && Clock::now() < end) {
            for (std::size_t i = 0; i < m_fds.size(); ++i) {
                if (!closed[i] && hostile::closed_within(m_fds[i], 0ms)) {
                    closed[i] = true;
                    ++count;
                }
            }
            std::this_thread::sleep_for(100ms);
        }
        return count;
    }

    // Sends every connection the opening request for `path` and reads its answer's head;
    // how many were switched to WebSocket within `wait`.
    std::size_t upgrade_all(const std::string& path, std::chrono::milliseconds wait)
    {
        const std::string request = upgrade_request(path);
        send_to_all(request, wait);
        std::size_t upgraded = 0;
        const auto end = Clock::now() + wait;
        for (const int fd : m_fds) {
            std::string head;
            while (head.find("\r\n\r\n") == std::string::npos && Clock::now() < end) {
                pollfd watched{fd, POLLIN, 0};
                if (::poll(&watched, 1, 100) <= 0) continue;
                char byte = 0;
                if (::recv(fd, &byte, 1, 0) <= 0) break;
                head.push_back(byte);
            }
            if (head.starts_with("HTTP/1.1 101")) ++upgraded;
        }
        return upgraded;
    }

    // How many of the connections have something to read, or were closed, within `wait` (all
    // of them are watched at once and nothing is read).
    std::size_t answered_within(std::chrono::milliseconds wait)
    {
        const auto end = Clock::now() + wait;
        std::size_t answered = 0;
        do {
            std::vector<pollfd> watched;
            for (const int fd : m_fds) watched.push_back(pollfd{fd, POLLIN | POLLRDHUP, 0});
            ::poll(watched.data(), watched.size(), 0);
            answered = static_cast<std::size_t>(
                std::count_if(watched.begin(), watched.end(), [](const pollfd& p) { return p.revents != 0; }));
            if (answered == m_fds.size()) break;
            std::this_thread::sleep_for(100ms);
        } while (Clock::now() < end);
        return answered;
    }

    std::size_t size() const { return m_fds.size(); }

private:
    std::vector<int> m_fds;
};

// A client's WebSocket message as frames of at most `frame_bytes`, masked with a zero key (so
// the payload goes as it is), `text` or binary.
inline std::string client_frames(const std::string& payload, std::size_t frame_bytes, bool text = true)
{
    std::string out;
    std::size_t at = 0;
    do {
        const std::size_t size = std::min(frame_bytes, payload.size() - at);
        const bool last = at + size == payload.size();
        const auto opcode = static_cast<unsigned char>(at == 0 ? (text ? 0x1 : 0x2) : 0x0);
        out.push_back(static_cast<char>((last ? 0x80 : 0x00) | opcode));
        if (size < 126) {
            out.push_back(static_cast<char>(0x80 | size));
        } else if (size <= 0xffff) {
            out.push_back(static_cast<char>(0x80 | 126));
            for (int shift = 8; shift >= 0; shift -= 8) out.push_back(static_cast<char>((size >> shift) & 0xff));
        } else {
            out.push_back(static_cast<char>(0x80 | 127));
            for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>((size >> shift) & 0xff));
        }
        out.append(4, '\0');
        out.append(payload, at, size);
        at += size;
    } while (at < payload.size());
    return out;
}

// The first `frames` frames of `frame_bytes` each of a text message whose last frame never comes.
inline std::string unfinished_message(std::size_t frames, std::size_t frame_bytes)
{
    const std::string frame = client_frames(std::string(frame_bytes, 'x'), frame_bytes);
    std::string message;
    for (std::size_t i = 0; i < frames; ++i) {
        message += frame;
        // The first frame opens a text message, the others continue it; none is the last.
        message[message.size() - frame.size()] = static_cast<char>(i == 0 ? 0x01 : 0x00);
    }
    return message;
}

// Reads `size` bytes from `fd` into `into` before `end`; false when the connection ends or the
// time passes first.
inline bool read_exactly(int fd, char* into, std::size_t size, Clock::time_point end)
{
    for (std::size_t got = 0; got < size;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        pollfd watched{fd, POLLIN, 0};
        if (left <= 0 || ::poll(&watched, 1, static_cast<int>(left)) <= 0) return false;
        const ssize_t read = ::recv(fd, into + got, size - got, 0);
        if (read <= 0) return false;
        got += static_cast<std::size_t>(read);
    }
    return true;
}

// The payload of the next frame the server sends on `fd` (unmasked, as a server's are), or
// nothing when it does not come whole before `end`.
inline std::optional<std::string> read_frame(int fd, Clock::time_point end)
{
    unsigned char head[2];
    if (!read_exactly(fd, reinterpret_cast<char*>(head), 2, end)) return std::nullopt;
    std::uint64_t size = head[1] & 0x7f;
    if (size >= 126) {
        unsigned char extended[8];
        const std::size_t bytes = size == 126 ? 2 : 8;
        if (!read_exactly(fd, reinterpret_cast<char*>(extended), bytes, end)) return std::nullopt;
        size = 0;
        for (std::size_t i = 0; i < bytes; ++i) size = (size << 8) | extended[i];
    }
    std::string payload(size, '\0');
    if (!read_exactly(fd, payload.data(), payload.size(), end)) return std::nullopt;
    return payload;
}

// Sends the request service `request`, whose id is `id`, on a connection of its own, and reads
// what comes back until the reply with that id: the reply, or "" when it does not come within
// `wait`.
inline std::string ask_service(std::uint16_t port, const std::string& request, const std::string& id,
                               std::chrono::seconds wait)
{
    const auto end = Clock::now() + wait;
    const int fd = connect_to(port);
    if (fd < 0) return "";
    // Sends all of `bytes`; false when the connection ends first.
    const auto send_all = [fd](const std::string& bytes) {
        for (std::size_t at = 0; at < bytes.size();) {
            const ssize_t put = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
            if (put <= 0) return false;
            at += static_cast<std::size_t>(put);
        }
        return true;
    };
    // A client waits for the switch to WebSocket before it sends a message.
    std::string head;
    bool open = send_all(upgrade_request(service_path));
    while (open && head.find("\r\n\r\n") == std::string::npos) {
        char byte = 0;
        open = read_exactly(fd, &byte, 1, end);
        head.push_back(byte);
    }
    open = open && head.starts_with("HTTP/1.1 101") && send_all(client_frames(request, 15 << 20));
    std::string reply;
    const std::string mark = R"("id":")" + id + "\"";
    while (open) {
        auto frame = read_frame(fd, end);
        if (!frame) break;
        if (frame->find(mark) != std::string::npos) {
            reply = std::move(*frame);
            break;
        }
    }
    ::close(fd);
    return reply;
}

// A post the request service published, or why it did not.
struct Published {
    std::string post_id;
    std::string fault;
};

// Unlocks the request service at `port` (a new identity) and publishes a post with a body of
// `body_bytes`.
inline Published publish_long_post(std::uint16_t port, std::size_t body_bytes)
{
    const std::string unlocked = ask_service(
        port, R"({"id":"unlock","op":"unlock","passphrase":"correct horse battery staple"})", "unlock", 120s);
    if (unlocked.find(R"("result")") == std::string::npos) return {"", "unlocking: " + unlocked};
    const std::string published = ask_service(
        port,
        R"({"id":"publish","op":"publish_post","title":"long","summary":"long","markdown":")" +
            std::string(body_bytes, 'a') + "\"}",
        "publish", 300s);
    const std::string mark = R"("post_id":")";
    const auto at = published.find(mark);
    if (at == std::string::npos) return {"", "publishing: " + published.substr(0, 300)};
    return {published.substr(at + mark.size(), 32), ""};
}

// The request service's get_post request, whose reply carries the post's body.
inline std::string get_post(const std::string& post_id)
{
    return R"({"id":"get","op":"get_post","post_id":")" + post_id + "\"}";
}

// The request service's lock_status request (answered while locked) with an id of `id_bytes`,
// whose reply echoes the id.
inline std::string lock_status_with_id(std::size_t id_bytes)
{
    return R"({"id":")" + std::string(id_bytes, 'i') + R"(","op":"lock_status"})";
}

}  // namespace hostile
