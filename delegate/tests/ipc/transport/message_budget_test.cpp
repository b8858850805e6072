// What the request service holds of unanswered messages: the service under clients that start
// messages and never finish them, as those clients and the page observe it (the budget's own
// rules are tested with the transport in metered_transport/tests/meter_test.cpp, the resident
// memory of the real program under such clients is watched in
// metered_transport/tests/hostile_clients_test.cpp).
#include "ipc/transport/message_budget.h"
#include "service_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace kestrune_delegate;
using namespace std::chrono_literals;
using ipc::MessageBudget;
using testing_support::Client;
using testing_support::lock_status_reply;
using testing_support::MiB;

constexpr std::size_t KiB = 1024;
const std::string lock_status = R"({"id":"7","op":"lock_status"})";
// Waits (up to 20 s) until `done` holds.
template <class Condition>
bool wait_until(Condition done)
{
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// A service whose budget holds a few of the unfinished messages below (3 MiB each), not all
// eight.
class BudgetedService : public testing_support::ServiceFixture {
protected:
    BudgetedService() { m_budget = std::make_shared<MessageBudget>(20 * MiB); }
};

// A service whose messages must be whole within 300 ms.
class TimedService : public testing_support::ServiceFixture {
protected:
    TimedService() { m_message_time_limit = 300ms; }
};

TEST_F(BudgetedService, UnfinishedMessagesOfManyClientsStayWithinTheBudgetAndOthersAreAnswered)
{
    Client page(m_port);
    ASSERT_EQ(page.request(lock_status), lock_status_reply);

    // Each sender starts a message of three 1 MiB frames and never sends its final frame; the
    // service has read all of it once it answers the ping that follows.
    std::vector<std::unique_ptr<Client>> senders;
    std::size_t kept = 0;
    for (int i = 0; i < 8; ++i) {
        senders.push_back(std::make_unique<Client>(m_port));
        senders.back()->send_unfinished(std::vector<std::string>(3, std::string(MiB, 'x')));
        if (senders.back()->answers_ping()) ++kept;
    }
    EXPECT_GE(kept, 1u);
    EXPECT_LT(kept, 8u) << "every unfinished message was held";

    // The page's small request needs no budget, a middle-sized one finds room.
    EXPECT_EQ(page.request(lock_status), lock_status_reply);
    const std::string padded = R"({"id":"8","op":"lock_status","pad":")" + std::string(32 * KiB, ' ') + "\"}";
    EXPECT_TRUE(page.request(padded).starts_with(R"({"id":"8","result":)"));

    // The senders' messages end with their connections, and all their bytes go back: the page
    // holds its buffer for the start of a message.
    senders.clear();
    EXPECT_TRUE(wait_until([&] { return m_budget->held() == ipc::first_read_bytes; }))
        << m_budget->held() << " bytes still held";
    EXPECT_EQ(page.request(lock_status), lock_status_reply);
}

TEST_F(TimedService, AMessageNotWholeInTimeEndsItsConnectionWhileIdleOnesStay)
{
    Client idle(m_port);
    ASSERT_EQ(idle.request(lock_status), lock_status_reply);

    const struct {
        const char* what;
        std::vector<std::string> frames;
        bool text;
    } cases[] = {
        {"a text message in its first frame", {R"({"id":"7",)"}, true},
        {"a text message beyond its first read", {std::string(64 * KiB, ' '), std::string(64 * KiB, ' ')}, true},
        {"a binary message", {std::string(4 * KiB, '\x01')}, false},
    };
    for (const auto& c : cases) {
        Client slow(m_port);
        ASSERT_EQ(slow.request(lock_status), lock_status_reply) << c.what;
        slow.send_unfinished(c.frames, c.text);
        const auto ended = slow.wait_for_end();
        EXPECT_TRUE(ended) << c.what;
        EXPECT_NE(ended, boost::asio::error::timed_out) << c.what << ": still open after ten seconds";
    }

    // Waiting for a message has no limit: the idle page, quiet all along, is answered, and a
    // message sent in parts within the limit is read whole.
    EXPECT_EQ(idle.request(lock_status), lock_status_reply);
    idle.send_frames({R"({"id":"7",)", R"("op":"lock_status"})"});
    EXPECT_EQ(idle.receive(), lock_status_reply);
    EXPECT_TRUE(wait_until([&] { return m_budget->held() == ipc::first_read_bytes; }))
        << m_budget->held() << " bytes still held";
}

}  // namespace
