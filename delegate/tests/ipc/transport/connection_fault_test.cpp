// Faults inside a connection of the request service: an exception thrown while a request is
// handled (here: allocations refused, as under a memory limit) ends that connection alone and
// is logged once; a store left poisoned by one answers its error to every later request.
#include "log/capture.h"
#include "service_fixture.h"
#include "support/refused_allocations.h"

#include <boost/json/value.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace kestrune_delegate::testing_support {
namespace {

const std::string fault_message = "a UI connection ended on a fault";

// Lifts the refusal when the test ends, whatever way it ends.
struct RefusedAllocations {
    RefusedAllocations(std::size_t smallest, std::size_t largest) { refuse_allocations(smallest, largest); }
    ~RefusedAllocations() { allow_all_allocations(); }
};

class ConnectionFault : public ServiceFixture {
protected:
    void unlock()
    {
        m_shared->state.unlocked_part.emplace(
            ipc::Unlocked{.watcher = watcher::make_refresh_channel().first, .keys = keys::DelegateKeys::generate()});
    }

    // The unlocked part, with its watcher handle, goes after the service has stopped.
    void TearDown() override
    {
        ServiceFixture::TearDown();
        m_shared->state.unlocked_part.reset();
    }

    // Waits (up to 20 s) until `pages` push receivers are left: a connection's task releases
    // its receiver only after its socket is closed.
    bool wait_for_pages(std::size_t pages) const
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (m_push.receiver_count() != pages) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

    log::ScopedCapture m_log{"error"};
};

TEST_F(ConnectionFault, AThrowingHandlerEndsOnlyItsConnection)
{
    unlock();
    Client bystander(m_port);
    Client faulty(m_port);
    ASSERT_EQ(bystander.request(R"({"id":"7","op":"lock_status"})").find("error"), std::string::npos);
    ASSERT_EQ(faulty.request(R"({"id":"7","op":"lock_status"})").find("error"), std::string::npos);
    ASSERT_EQ(m_push.receiver_count(), 2u);

    // The decoded avatar is the one allocation of exactly 3 * 250001 bytes.
    const std::string avatar = "data:image/png;base64," + std::string(4 * 250001, 'A');
    const std::string request = R"({"id":"p","op":"update_profile","display_name":"Ann","bio":"","avatar_data_url":")" +
                                avatar + "\"}";
    {
        const RefusedAllocations refused(3 * 250001, 3 * 250001);
        faulty.send(request);
        EXPECT_EQ(faulty.receive(), std::nullopt);  // no reply: the connection was closed
    }
    EXPECT_GE(refused_allocation_count(), 1u);
    ASSERT_TRUE(wait_for_pages(1)) << m_push.receiver_count() << " push receivers left";

    const auto logged = m_log.events_with(fault_message);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].field("fault"), "std::bad_alloc");

    // The request state's lock was given back and the store is sound.
    Client later(m_port);
    for (Client* client : {&bystander, &later}) {
        const std::string reply = client->request(R"({"id":"g","op":"get_profile"})");
        EXPECT_TRUE(reply.starts_with(R"({"id":"g","result":{"author_pubkey":)")) << reply;
        EXPECT_NE(reply.find(R"("avatar_data_url":null)"), std::string::npos) << reply;
    }
}

TEST_F(ConnectionFault, AFaultInsideTheStoreIsAnsweredWithItsErrorFromThenOn)
{
    unlock();
    // Reading the post back copies its title: the one allocation of exactly 700001 bytes.
    db::PostId post_id{};
    ASSERT_TRUE(m_shared->state.store->insert_post(post_id, std::string(700000, 't'), "", "", 1));

    Client faulty(m_port);
    ASSERT_EQ(faulty.request(R"({"id":"7","op":"lock_status"})").find("error"), std::string::npos);
    {
        const RefusedAllocations refused(700001, 700001);
        faulty.send(R"({"id":"1","op":"list_posts"})");
        EXPECT_EQ(faulty.receive(), std::nullopt);
    }
    ASSERT_TRUE(wait_for_pages(0));
    EXPECT_EQ(m_log.events_with(fault_message).size(), 1u);

    Client later(m_port);
    for (const char* op : {"list_posts", "get_profile", "get_latest_feed"}) {
        EXPECT_EQ(later.request(R"({"id":"2","op":")" + std::string(op) + "\"}"),
                  R"({"id":"2","error":"db mutex poisoned"})")
            << op;
    }
    EXPECT_EQ(later.request(R"({"id":"7","op":"lock_status"})").find("error"), std::string::npos);
    EXPECT_EQ(m_log.events_with(fault_message).size(), 1u);  // answered, not ended
}

TEST_F(ConnectionFault, AFaultInThePushForwarderEndsItsConnection)
{
    Client faulty(m_port);
    ASSERT_EQ(faulty.request(R"({"id":"7","op":"lock_status"})"), lock_status_reply);
    // Writing this value out as text needs a buffer of at least its length.
    boost::json::value pushed = boost::json::string(600000, 'x');
    {
        const RefusedAllocations refused(600000, 4 * 600000);
        m_push.send(std::move(pushed));
        EXPECT_EQ(faulty.receive(), std::nullopt);
    }
    ASSERT_TRUE(wait_for_pages(0));
    EXPECT_EQ(m_log.events_with(fault_message).size(), 1u);

    Client later(m_port);
    EXPECT_EQ(later.request(R"({"id":"7","op":"lock_status"})"), lock_status_reply);
}

}  // namespace
}  // namespace kestrune_delegate::testing_support
