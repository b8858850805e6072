// The request service over real WebSockets: an in-process listener on a free loopback port
// and Boost.Beast clients in the test.
#include "ipc/transport/serve.h"
#include "service_fixture.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <thread>

namespace {

using namespace kestrune_delegate;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using asio::ip::tcp;

using testing_support::Client;
using testing_support::limit_waits;
using testing_support::lock_status_reply;
using testing_support::MiB;
using Service = testing_support::ServiceFixture;

// Stands for a slow operation: holds the request state's lock until `release` is cancelled.
asio::awaitable<void> hold_state_lock(ipc::SharedDelegate& shared, std::promise<void>& held,
                                      asio::steady_timer& release)
{
    const auto guard = co_await shared.mutex.lock();
    held.set_value();
    boost::system::error_code ec;
    co_await release.async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

TEST_F(Service, HandshakeAcceptsNoOriginAndTheAllowedOneInAnyCaseOnAnyPath)
{
    for (const auto& origin : {std::optional<std::string>{}, std::optional<std::string>{"kestrune://localhost"},
                               std::optional<std::string>{"KESTRUNE://LocalHost"}}) {
        Client client(m_port, origin, "/anything/at/all?x=1");
        ASSERT_TRUE(client.upgraded()) << origin.value_or("(none)");
        EXPECT_EQ(client.request(R"({"id":"7","op":"lock_status"})"), lock_status_reply);
    }
}

TEST_F(Service, OtherOriginsAreRefusedWith403)
{
    Client refused(m_port, "http://127.0.0.1:5173");
    EXPECT_FALSE(refused.upgraded());
    EXPECT_EQ(refused.handshake_status(), 403u);

    Client after(m_port);
    EXPECT_EQ(after.request(R"({"id":"7","op":"lock_status"})"), lock_status_reply);
}

TEST_F(Service, ARequestWithoutUpgradeIsClosedWithoutAResponse)
{
    asio::io_context io;
    tcp::socket socket(io);
    socket.connect({asio::ip::address_v4::loopback(), m_port});
    limit_waits(socket);
    const std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    asio::write(socket, asio::buffer(request));
    char byte = 0;
    beast::error_code ec;
    const std::size_t got = socket.read_some(asio::buffer(&byte, 1), ec);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(ec, asio::error::eof);
}

TEST_F(Service, TheLockedGateAnswersOnlyThreeOperations)
{
    Client client(m_port);
    EXPECT_EQ(client.request(R"({"id":"1","op":"list_posts"})"),
              R"({"id":"1","error":"delegate is locked - send `unlock` first"})");
    EXPECT_EQ(client.request(R"({"id":"2","op":"get_network_status"})"),
              R"({"id":"2","result":{"freenet_connected":false,"last_error":null,)"
              R"("last_successful_operation_secs_ago":null,"node_peer_id":null,"peer_count":null,)"
              R"("query_error":null,"state":"locked"}})");
    EXPECT_EQ(client.request(R"({"id":"3","op":"get_post","post_id":"zz"})"),
              R"({"id":"3","error":"delegate is locked - send `unlock` first"})");
}

TEST_F(Service, UnreadableFramesGetUnknownIdAndTheConnectionStaysUsable)
{
    Client client(m_port);
    for (const char* frame :
         {"", "[1]", R"({"op":"lock_status"})", R"({"id":7,"op":1})", R"({"id":"1","op":"x"})", "{} {}", "not json"}) {
        const std::string reply = client.request(frame);
        EXPECT_TRUE(reply.starts_with(R"({"id":"unknown","error":"invalid request: )")) << frame << " -> " << reply;
    }
    const std::string deep = R"({"id":"1","op":1,"pad":)" + std::string(128, '[') + std::string(128, ']') + "}";
    EXPECT_TRUE(client.request(deep).starts_with(R"({"id":"unknown","error":"invalid request: )"));
    EXPECT_EQ(client.request(R"({"id":"7","op":1})"), lock_status_reply);
}

// What a client gets for a lock_status with an id of 8 MiB: a short refusal, not the id back.
TEST_F(Service, AnIdLongerThan1KiBIsRefusedWithoutBeingRepeated)
{
    Client client(m_port);
    const std::string reply = client.request(R"({"op":"lock_status","id":")" + std::string(8 << 20, 'i') + R"("})");
    EXPECT_TRUE(reply.starts_with(R"({"id":"unknown","error":"invalid request: invalid value: an id of 8388608 bytes)"))
        << reply.substr(0, 200);
    EXPECT_LT(reply.size(), 200u);
    EXPECT_EQ(client.request(R"({"id":"7","op":1})"), lock_status_reply);
}

TEST_F(Service, BinaryMessagesAreIgnoredAndRepliesComeInRequestOrder)
{
    Client client(m_port);
    client.send_binary("\x01\x02");
    for (int i = 0; i < 5; ++i) client.send(R"({"id":")" + std::to_string(i) + R"(","op":"lock_status"})");
    for (int i = 0; i < 5; ++i) {
        const auto reply = client.receive();
        ASSERT_TRUE(reply);
        EXPECT_TRUE(reply->starts_with(R"({"id":")" + std::to_string(i) + "\"")) << *reply;
    }
}

TEST_F(Service, FramesUpTo16MiBAndMessagesUpTo64MiBAreRead)
{
    const std::string head = R"({"id":"big","op":1,"pad":")";
    const std::string tail = "\"}";
    Client client(m_port);
    // Exactly 16 MiB in one frame.
    client.send(head + std::string(16 * MiB - head.size() - tail.size(), 'x') + tail);
    EXPECT_TRUE(client.receive().value_or("").starts_with(R"({"id":"big","result")"));
    // 20 MiB in two frames of 10 MiB.
    const std::string twenty = head + std::string(20 * MiB - head.size() - tail.size(), 'x') + tail;
    client.send_frames({twenty.substr(0, 10 * MiB), twenty.substr(10 * MiB)});
    EXPECT_TRUE(client.receive().value_or("").starts_with(R"({"id":"big","result")"));
}

TEST_F(Service, AnOversizeFrameOrMessageEndsOnlyItsConnection)
{
    Client bystander(m_port);

    Client big_frame(m_port);
    big_frame.send_frames({R"({"id":"1","op":1,"pad":")" + std::string(16 * MiB, 'x') + "\"}"});
    EXPECT_EQ(big_frame.receive(), std::nullopt);

    Client big_message(m_port);
    std::vector<std::string> frames(4, std::string(16 * MiB, ' '));
    frames.push_back(R"({"id":"1","op":1})");
    big_message.send_frames(frames);
    EXPECT_EQ(big_message.receive(), std::nullopt);

    EXPECT_EQ(bystander.request(R"({"id":"7","op":"lock_status"})"), lock_status_reply);
}

TEST_F(Service, PushesReachEveryPageAndDoNotWaitForOperations)
{
    Client first(m_port);
    Client second(m_port);
    ASSERT_EQ(first.request(R"({"id":"7","op":1})"), lock_status_reply);  // both connections are up
    ASSERT_EQ(second.request(R"({"id":"7","op":1})"), lock_status_reply);

    m_push.send(boost::json::object{{"event", "new_post"}, {"author_pubkey", "ab"}});
    const std::string pushed = R"({"author_pubkey":"ab","event":"new_post"})";
    EXPECT_EQ(first.receive(), pushed);
    EXPECT_EQ(second.receive(), pushed);

    // A slow operation holds the state's lock: the request waits, a push overtakes its reply.
    // The operation and its release run on one strand: the runtime has two threads, and a cancel
    // that ran on the other one between the lock taken and the wait begun would find no wait to
    // cancel and leave the operation holding the lock for good.
    std::promise<void> held;
    const auto strand = asio::make_strand(m_context);
    asio::steady_timer release(strand, asio::steady_timer::time_point::max());
    asio::co_spawn(strand, hold_state_lock(*m_shared, held, release), asio::detached);
    held.get_future().wait();
    first.send(R"({"id":"slow","op":"lock_status"})");
    m_push.send(boost::json::value(1));
    EXPECT_EQ(first.receive(), "1");
    // Waiting for the cancel keeps the timer's destruction here ordered after it.
    std::promise<void> cancelled;
    asio::post(strand, [&] {
        release.cancel();
        cancelled.set_value();
    });
    cancelled.get_future().wait();
    EXPECT_TRUE(first.receive().value_or("").starts_with(R"({"id":"slow","result")"));
}

}  // namespace
