// The request service's memory under clients that start messages and never finish them:
// against a running kestrune-delegate, 8 connections each send four 15 MiB text frames of one
// message (60 MiB) and never its final frame. Prints the service's resident growth while they
// hold their messages, how many of them the service ended and when (waiting up to 75 s), and
// the growth once every one of them has ended (the rest closed by the client).
//   bench/delegate_unfinished_load.sh [path/to/kestrune-delegate]   (starts a release one)
//   build/release/bin/delegate_unfinished_load PORT PID
#include "resident_memory.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <poll.h>
#include <string>
#include <vector>

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr int senders = 8;
constexpr int frames = 4;
constexpr std::size_t frame_bytes = 15 * 1024 * 1024;

struct Connection {
    explicit Connection(std::uint16_t port)
    {
        ws.next_layer().connect({asio::ip::address_v4::loopback(), port});
        ws.handshake("127.0.0.1", "/");
        ws.auto_fragment(false);
    }
    asio::io_context io;
    beast::websocket::stream<tcp::socket> ws{io};
    bool ended = false;
};

// Whether the socket has something to read, or has ended, within `ms`.
bool readable_within(Connection& connection, int ms)
{
    pollfd watched{connection.ws.next_layer().native_handle(), POLLIN | POLLRDHUP, 0};
    return ::poll(&watched, 1, ms) == 1;
}

// The unfinished message, then a ping: its pong says that the service has read all of it, a
// connection ended instead says that the service refused it.
bool send_unfinished(Connection& connection, const std::string& frame)
{
    beast::error_code ec;
    connection.ws.text(true);
    for (int i = 0; i < frames && !ec; ++i) connection.ws.write_some(false, asio::buffer(frame), ec);
    if (!ec) connection.ws.ping({}, ec);
    if (ec || !readable_within(connection, 30000)) return false;
    std::array<unsigned char, 2> pong{};
    asio::read(connection.ws.next_layer(), asio::buffer(pong), ec);
    return !ec && pong == std::array<unsigned char, 2>{0x8A, 0x00};
}

// Milliseconds of one lock_status round trip, or -1 when it was not answered.
double round_trip_ms(Connection& page)
{
    const auto start = Clock::now();
    beast::error_code ec;
    page.ws.text(true);
    page.ws.write(asio::buffer(std::string(R"({"id":"1","op":"lock_status"})")), ec);
    beast::flat_buffer reply;
    if (!ec) page.ws.read(reply, ec);
    if (ec) return -1;
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

using bench::mib;

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s PORT PID\n", argv[0]);
        return 2;
    }
    const auto port = static_cast<std::uint16_t>(std::atoi(argv[1]));
    const auto pid = static_cast<pid_t>(std::atoi(argv[2]));

    Connection page(port);
    if (round_trip_ms(page) < 0) return 1;
    const long before = bench::settled_kib(pid);

    const std::string frame(frame_bytes, 'x');
    std::vector<std::unique_ptr<Connection>> connections;
    int refused = 0;
    for (int i = 0; i < senders; ++i) {
        connections.push_back(std::make_unique<Connection>(port));
        if (!send_unfinished(*connections.back(), frame)) {
            connections.back()->ended = true;
            ++refused;
        }
    }
    const long holding = bench::settled_kib(pid);
    const double page_ms = round_trip_ms(page);
    std::printf(
        "service resident memory: %.1f MiB before; %.1f MiB with %d unfinished messages of %d x %zu MiB "
        "sent: grew by %.1f MiB (peak %.1f MiB); %d connection(s) ended at once; the page's lock_status %s\n",
        mib(before), mib(holding), senders, frames, frame_bytes >> 20, mib(holding - before),
        mib(bench::status_kib(pid, "VmHWM")), refused,
        page_ms < 0 ? "got no answer" : ("answered in " + std::to_string(page_ms) + " ms").c_str());

    const auto start = Clock::now();
    int ended_by_service = refused;
    while (ended_by_service < senders && Clock::now() - start < std::chrono::seconds(75)) {
        for (auto& connection : connections) {
            if (!connection->ended && readable_within(*connection, 0)) {
                connection->ended = true;
                ++ended_by_service;
                std::printf("  the service ended a connection %.1f s after the last message was sent\n",
                            std::chrono::duration<double>(Clock::now() - start).count());
            }
        }
        ::poll(nullptr, 0, 100);
    }
    const int still_open = senders - ended_by_service;
    connections.clear();
    const long after = bench::settled_kib(pid);
    std::printf(
        "%d of %d connection(s) still open after 75 s (now closed by the client); then %.1f MiB: "
        "grown by %.1f MiB since before\n",
        still_open, senders, mib(after), mib(after - before));
    return 0;
}
