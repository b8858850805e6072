// The accept gate with its connections on strands of a pool of threads: connections that sit in
// their opening handshake are shed oldest first once too many are, while those that completed
// theirs stay; and an opening request beyond the bounded buffer, or with a body, is refused.
#include "hostile_clients.h"

#include <metered_transport/accept_gate.h>
#include <metered_transport/opening_handshake.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include <thread>

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using async_support::use_awaitable_with_error_code;
using namespace std::chrono_literals;
using metered_transport::AcceptGate;

// A server whose connections each read their opening request through the gate's handshake,
// answer "ok\n" once it is read and then wait for the client to close.
class GatedServer {
public:
    GatedServer()
    {
        m_listener.open(tcp::v4());
        m_listener.bind({asio::ip::address_v4::loopback(), 0});
        m_listener.listen();
        m_port = m_listener.local_endpoint().port();
        asio::co_spawn(m_listener.get_executor(), accept_loop(), asio::detached);
        for (int i = 0; i < 4; ++i) m_threads.emplace_back([this] { m_io.run(); });
    }
    ~GatedServer()
    {
        m_io.stop();
        for (auto& thread : m_threads) thread.join();
    }

    std::uint16_t port() const { return m_port; }

private:
    asio::awaitable<void> accept_loop()
    {
        AcceptGate gate(8, {});
        for (;;) {
            auto accepted = co_await gate.accept(m_listener, asio::make_strand(m_io));
            if (accepted.error) co_return;
            const auto executor = accepted.socket.get_executor();
            asio::co_spawn(executor, serve(std::move(accepted.socket), std::move(accepted.slot)), asio::detached);
        }
    }

    static asio::awaitable<void> serve(tcp::socket socket, AcceptGate::Slot slot)
    {
        static metered_transport::ByteBudget budget(std::size_t{16} << 20);
        metered_transport::Meter meter(budget);
        boost::beast::tcp_stream stream(std::move(socket));
        {
            metered_transport::OpeningHandshake handshake(stream, slot, meter);
            if (co_await handshake.read()) co_return;
        }
        stream.expires_never();
        slot.handshake_done();
        static const std::string ok = "ok\n";
        co_await asio::async_write(stream, asio::buffer(ok), use_awaitable_with_error_code);
        char byte = 0;
        co_await stream.async_read_some(asio::buffer(&byte, 1), use_awaitable_with_error_code);
    }

    asio::io_context m_io{4};
    tcp::acceptor m_listener{asio::make_strand(m_io)};
    std::uint16_t m_port = 0;
    std::vector<std::thread> m_threads;
};

// What the server answers `request` on a fresh connection within 5 s: "ok\n", or what came
// before it closed the connection.
std::string answer_to(std::uint16_t port, const std::string& request, int& fd)
{
    fd = hostile::connect_to(port);
    if (fd < 0) return "no connection";
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string got;
    while (!got.ends_with("\n")) {
        pollfd watched{fd, POLLIN, 0};
        if (::poll(&watched, 1, 5000) <= 0) return "no answer";
        char buffer[64];
        const ssize_t size = ::recv(fd, buffer, sizeof buffer, 0);
        if (size <= 0) return got;
        got.append(buffer, static_cast<std::size_t>(size));
    }
    return got;
}

TEST(AcceptGate, ConnectionsInTheirHandshakeAreShedOldestFirstAndCompletedOnesStay)
{
    GatedServer server;
    int completed = -1;
    ASSERT_EQ(answer_to(server.port(), hostile::upgrade_request("/"), completed), "ok\n");
    hostile::Connections idle;
    constexpr std::size_t extra = 10;
    ASSERT_EQ(idle.open(server.port(), metered_transport::max_handshakes + extra),
              metered_transport::max_handshakes + extra);
    EXPECT_EQ(idle.closed_within(3s), extra);
    EXPECT_FALSE(hostile::closed_within(completed, 0ms));
    int fresh = -1;
    EXPECT_EQ(answer_to(server.port(), hostile::upgrade_request("/"), fresh), "ok\n");
    ::close(fresh);
    ::close(completed);
}

TEST(AcceptGate, AnOpeningRequestBeyondItsBufferOrWithABodyIsRefused)
{
    GatedServer server;
    const struct {
        const char* what;
        std::string request;
        const char* answer;
    } cases[] = {
        {"an ordinary request", hostile::upgrade_request("/"), "ok\n"},
        {"a request of 7 KiB", hostile::upgrade_request("/" + std::string(7 * 1024, 'p')), "ok\n"},
        {"a request beyond 8 KiB", hostile::upgrade_request("/" + std::string(9 * 1024, 'p')), ""},
        {"a request announcing a body", hostile::upgrade_request("/", 10) + "0123456789", ""},
    };
    for (const auto& c : cases) {
        int fd = -1;
        EXPECT_EQ(answer_to(server.port(), c.request, fd), c.answer) << c.what;
        ::close(fd);
    }
}

}  // namespace
