// Requests per second of `lock_status` against a running kestrune-delegate: each of N
// connections sends one request, waits for its reply, and sends the next, for S seconds.
//   bench/delegate_ipc_load.sh   (starts a release kestrune-delegate and runs 1 and 20)
//   build/release/bin/delegate_ipc_load PORT CONNECTIONS SECONDS
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using asio::ip::tcp;

// Round trips on one connection until `stop`; returns how many completed.
std::uint64_t run_connection(std::uint16_t port, const std::atomic<bool>& stop, std::atomic<int>& ready)
{
    asio::io_context io;
    beast::websocket::stream<tcp::socket> ws(io);
    ws.next_layer().connect({asio::ip::address_v4::loopback(), port});
    // Turns off Nagle's algorithm, so a small request is not held back for the acknowledgement of
    // earlier data, a delay that would count as round-trip time.
    ws.next_layer().set_option(tcp::no_delay(true));
    ws.handshake("127.0.0.1", "/");
    // Counted only after the handshake, since main waits for this to reach the number of
    // connections before it starts the clock.
    ++ready;
    const std::string request = R"({"id":"1","op":"lock_status"})";
    beast::flat_buffer reply;
    std::uint64_t done = 0;
    // Read only between round trips, so a request already sent still gets its reply and is
    // counted. Relaxed order is enough: the counts reach main through join, not through this flag.
    while (!stop.load(std::memory_order_relaxed)) {
        ws.write(asio::buffer(request));
        // A read appends to the buffer, which without this would grow by one reply each round.
        reply.clear();
        ws.read(reply);
        ++done;
    }
    // Taking the error code keeps a failed close from throwing, which would lose the count.
    beast::error_code ignored;
    ws.close(beast::websocket::close_code::normal, ignored);
    return done;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s PORT CONNECTIONS SECONDS\n", argv[0]);
        return 2;
    }
    const auto port = static_cast<std::uint16_t>(std::atoi(argv[1]));
    const int connections = std::atoi(argv[2]);
    const double seconds = std::atof(argv[3]);

    std::atomic<bool> stop{false};
    std::atomic<int> ready{0};
    // Sized before any thread starts and never resized, so each thread can write its own element
    // without a lock.
    std::vector<std::uint64_t> counts(static_cast<std::size_t>(connections));
    std::vector<std::thread> clients;
    for (int i = 0; i < connections; ++i) {
        clients.emplace_back([&, i] { counts[static_cast<std::size_t>(i)] = run_connection(port, stop, ready); });
    }
    while (ready.load() < connections) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    for (auto& client : clients) client.join();
    // Measured after the joins, so it covers the last replies and the closes too: 50000 requests
    // with SECONDS 5 and 5.02 s elapsed print as 9960 requests/s, not 10000.
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::uint64_t total = 0;
    for (const auto count : counts) total += count;
    std::printf("lock_status, %d connection(s): %llu requests in %.2f s = %.0f requests/s\n", connections,
                static_cast<unsigned long long>(total), elapsed, static_cast<double>(total) / elapsed);
    return 0;
}
