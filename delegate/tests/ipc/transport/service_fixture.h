// Test support for the request service over real WebSockets: an in-process listener on a
// free loopback port, served by two threads, and a synchronous Boost.Beast client.
#pragma once

#include "db/local_store.h"
#include "ipc/transport/serve.h"
#include "support/temp_dir.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <poll.h>
#include <string>
#include <thread>
#include <vector>

namespace kestrune_delegate::testing_support {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using asio::ip::tcp;

inline constexpr std::size_t MiB = 1024 * 1024;

// What the service answers a lock status request with id "7" from a store without an identity.
inline const std::string lock_status_reply = R"({"id":"7","result":{"has_existing_identity":false,"locked":true}})";

// Whether the socket has something to read (or has ended) within ten seconds. A blocking read
// of Asio waits on past the socket's own time limit.
inline bool readable_soon(tcp::socket& socket)
{
    pollfd watched{socket.native_handle(), POLLIN | POLLRDHUP, 0};
    return ::poll(&watched, 1, 10000) == 1;
}

inline void limit_waits(tcp::socket& socket)
{
    const timeval ten_seconds{10, 0};
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &ten_seconds, sizeof ten_seconds);
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_SNDTIMEO, &ten_seconds, sizeof ten_seconds);
}

// A synchronous WebSocket client of the service.
class Client {
public:
    explicit Client(std::uint16_t port, std::optional<std::string> origin = std::nullopt,
                    const std::string& target = "/")
    {
        m_ws.next_layer().connect({asio::ip::address_v4::loopback(), port});
        limit_waits(m_ws.next_layer());
        m_ws.set_option(websocket::stream_base::decorator([origin](websocket::request_type& request) {
            if (origin) request.set(http::field::origin, *origin);
        }));
        m_ws.handshake(m_response, "127.0.0.1", target, m_handshake_error);
        m_ws.auto_fragment(false);
        m_ws.write_buffer_bytes(MiB);
    }

    bool upgraded() const { return !m_handshake_error; }
    unsigned handshake_status() const { return m_response.result_int(); }

    void send(const std::string& text)
    {
        m_ws.text(true);
        m_ws.write(asio::buffer(text));
    }
    void send_binary(const std::string& bytes)
    {
        m_ws.binary(true);
        m_ws.write(asio::buffer(bytes));
    }
    // One text message in the given frames; write errors (the service closing) are ignored.
    void send_frames(const std::vector<std::string>& frames)
    {
        m_ws.text(true);
        beast::error_code ec;
        for (std::size_t i = 0; i < frames.size() && !ec; ++i) {
            m_ws.write_some(i + 1 == frames.size(), asio::buffer(frames[i]), ec);
        }
    }

    // The start of one message that is never finished: every frame but the final one.
    void send_unfinished(const std::vector<std::string>& frames, bool text = true)
    {
        m_ws.text(text);
        beast::error_code ec;
        for (std::size_t i = 0; i < frames.size() && !ec; ++i) m_ws.write_some(false, asio::buffer(frames[i]), ec);
    }

    // Whether the service, having read all that was sent before, answers a ping. Read from
    // the socket itself, as nothing else is sent to a client whose message is unfinished.
    bool answers_ping()
    {
        beast::error_code ec;
        m_ws.ping({}, ec);
        if (ec || !readable_soon(m_ws.next_layer())) return false;
        std::array<unsigned char, 2> pong{};
        asio::read(m_ws.next_layer(), asio::buffer(pong), ec);
        return !ec && pong == std::array<unsigned char, 2>{0x8A, 0x00};
    }

    // The next message, or nothing when the connection ended instead.
    std::optional<std::string> receive()
    {
        beast::flat_buffer buffer;
        beast::error_code ec;
        m_ws.read(buffer, ec);
        if (ec) return std::nullopt;
        return beast::buffers_to_string(buffer.data());
    }

    // How waiting for the next message ends when none comes: the connection's end, or
    // timed_out when nothing came within ten seconds.
    beast::error_code wait_for_end()
    {
        if (!readable_soon(m_ws.next_layer())) return asio::error::timed_out;
        beast::flat_buffer buffer;
        beast::error_code ec;
        m_ws.read(buffer, ec);
        return ec;
    }

    std::string request(const std::string& text)
    {
        send(text);
        return receive().value_or("(connection ended)");
    }

private:
    asio::io_context m_io;
    websocket::stream<tcp::socket> m_ws{m_io};
    websocket::response_type m_response;
    beast::error_code m_handshake_error;
};

class ServiceFixture : public testing::Test {
protected:
    void SetUp() override
    {
        auto store = db::LocalStore::open(m_dir.path() / "kestrune.sqlite");
        ASSERT_TRUE(store);
        m_shared = std::make_shared<ipc::SharedDelegate>(
            ipc::Delegate{m_dir.path() / "identity.key", std::move(*store), m_push, m_context.get_executor(), {}});
        auto settings = std::make_shared<const ipc::ServiceSettings>(
            ipc::ServiceSettings{{"kestrune://localhost"}, m_message_time_limit});
        auto listener = ipc::bind_listener(m_listener_strand, 0);
        ASSERT_TRUE(listener) << listener.error().message();
        m_listener.emplace(std::move(*listener));
        m_port = m_listener->local_endpoint().port();
        asio::co_spawn(m_listener_strand, ipc::accept_loop(*m_listener, m_shared, settings, m_budget), asio::detached);
        for (int i = 0; i < 2; ++i) m_threads.emplace_back([this] { m_context.run(); });
    }

    // Clients are gone by now: closing the listener ends the accept loop, the connections end
    // with their clients, and the runtime runs out of work. The close runs on the accept loop's
    // strand, since the loop closes the listener too when it ends and the runtime has two threads.
    void TearDown() override
    {
        asio::post(m_listener_strand, [this] { m_listener->close(); });
        for (auto& thread : m_threads) thread.join();
    }

    // What a fixture of its own may change before SetUp: the service's values by default.
    std::chrono::milliseconds m_message_time_limit = ipc::ServiceSettings{}.message_time_limit;
    std::shared_ptr<ipc::MessageBudget> m_budget = std::make_shared<ipc::MessageBudget>(ipc::message_budget_bytes);

    testing_support::TempDir m_dir{"ipc"};
    asio::io_context m_context;
    asio::strand<asio::io_context::executor_type> m_listener_strand = asio::make_strand(m_context);
    push::PushSender m_push;
    std::shared_ptr<ipc::SharedDelegate> m_shared;
    std::optional<tcp::acceptor> m_listener;
    std::uint16_t m_port = 0;
    std::vector<std::thread> m_threads;
};

}  // namespace kestrune_delegate::testing_support
