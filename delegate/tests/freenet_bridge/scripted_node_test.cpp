// The bridge against a node played from a script: retries, reconnects, skipped answers,
// NotFound, the time limit, and the status query's outcomes.
#include "freenet_bridge/freenet_bridge.h"

#include "log/capture.h"

#include <freenet_api/codec.h>

#include "run_sync.h"
#include "scripted_node.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace kestrune_delegate::freenet_bridge {
namespace {

using namespace freenet_api;
using freenet_api::testing::BackgroundIo;
using freenet_api::testing::run_sync;
using freenet_api::testing::ScriptedConnection;
using freenet_api::testing::ScriptedNode;

// Short pauses; time limits long enough that a loaded machine answers well within them, since
// an attempt that runs out is retried and the tests count what each attempt logs.
const BridgeTiming scripted_timing{20,
                                   std::chrono::milliseconds(5),
                                   4,
                                   std::chrono::milliseconds(5),
                                   std::chrono::milliseconds(2000),
                                   std::chrono::milliseconds(2000)};

// Fills every byte with the same value, so ids built from different bytes never compare equal and
// a test can name a contract by one small number.
InstanceId id_of(std::uint8_t byte)
{
    InstanceId id;
    id.fill(byte);
    return id;
}

// The four ids in these two keys all differ, so an answer for other_key cannot match a request for
// sample_key by either half of the key.
const ContractKey sample_key{id_of(1), id_of(2)};
const ContractKey other_key{id_of(3), id_of(4)};

// Finds the contract a GET or SUBSCRIBE asks about. Any other request, such as a PUT, an UPDATE or
// a status query, gives null. The pointer leads into `request` itself, so it must not be kept
// after the request is gone.
const InstanceId* requested_id(const ClientRequest& request)
{
    const auto* contract = std::get_if<ContractRequest>(&request.body);
    if (!contract) return nullptr;
    if (const auto* get = std::get_if<GetRequest>(contract)) return &get->key;
    if (const auto* subscribe = std::get_if<SubscribeRequest>(contract)) return &subscribe->key;
    return nullptr;
}

// Gives each test a scripted node, and a bridge that finds it through KESTRUNE_FREENET_WS_URL. The
// variable is set in the constructor body, when `node` already exists and knows its URL, and must
// still be set when connect() runs.
class BridgeTest : public ::testing::Test {
protected:
    BridgeTest() { ::setenv("KESTRUNE_FREENET_WS_URL", node.url().c_str(), 1); }
    ~BridgeTest() override
    {
        // Ends the bridge first, while the io threads and the node it talks to still exist.
        bridge.reset();
        ::unsetenv("KESTRUNE_FREENET_WS_URL");
    }

    // Opens a bridge with the short test timing and keeps it in the fixture. A second call
    // replaces the first bridge, so a reference from an earlier call is no longer valid
    // afterwards.
    FreenetBridge& connect()
    {
        auto connected = run_sync(io, FreenetBridge::connect_local(io.executor(), scripted_timing));
        EXPECT_TRUE(connected) << connected.error().chain_text();
        bridge = std::move(connected).value();
        return *bridge;
    }

    // Member order matters: the capture is built first and destroyed last, so it is in place
    // during the whole life of the node, the io and the bridge.
    log::ScopedCapture capture;
    ScriptedNode node;
    BackgroundIo io;
    std::unique_ptr<FreenetBridge> bridge;
};

TEST(NodeUrl, TakesTheOverrideExactlyAsReadUnlessBlank)
{
    const struct {
        const char* value;
        std::string expected;
        bool warns;
    } cases[] = {
        {nullptr, default_node_url, false},
        {"", default_node_url, false},
        {"  \t", default_node_url, false},
        {" ws://127.0.0.1:1/x ", " ws://127.0.0.1:1/x ", true},
    };
    for (const auto& c : cases) {
        // A new capture for each row, so that the count below covers this row's call alone.
        log::ScopedCapture capture;
        if (c.value) {
            ::setenv("KESTRUNE_FREENET_WS_URL", c.value, 1);
        } else {
            ::unsetenv("KESTRUNE_FREENET_WS_URL");
        }
        EXPECT_EQ(node_ws_url(), c.expected);
        const auto warnings = capture.events_with(
            "KESTRUNE_FREENET_WS_URL is set - connecting there instead of the default local node. Dev/test only.");
        EXPECT_EQ(warnings.size(), c.warns ? 1u : 0u);
        if (c.warns) {
            EXPECT_EQ(warnings[0].field("url"), c.expected);
        }
    }
    ::unsetenv("KESTRUNE_FREENET_WS_URL");
}

// Only the two pauses change, and only for a whole number of milliseconds up to a minute.
TEST(BridgeTiming, TestPauseReplacesBothPausesWhenItParses)
{
    // Rows without a pause are compared with these built-in values, so the test needs no change
    // when the defaults do.
    const BridgeTiming defaults;
    const struct {
        const char* value;
        // The pause both fields must take, or nothing when the text is refused and the defaults
        // stay. "0" is accepted here, unlike for the watcher's test periods, which start at 1 ms;
        // "60001" is one past the upper bound.
        std::optional<std::chrono::milliseconds> pause;
    } cases[] = {
        {nullptr, std::nullopt},
        {"20", std::chrono::milliseconds(20)},
        {"0", std::chrono::milliseconds(0)},
        {"", std::nullopt},
        {"20ms", std::nullopt},
        {"-5", std::nullopt},
        {"60001", std::nullopt},
    };
    for (const auto& c : cases) {
        if (c.value) {
            ::setenv("KESTRUNE_TEST_NODE_RETRY_PAUSE_MS", c.value, 1);
        } else {
            ::unsetenv("KESTRUNE_TEST_NODE_RETRY_PAUSE_MS");
        }
        // The environment is read during this call, so the variable has to be set or removed
        // before it.
        const auto timing = timing_from_env();
        EXPECT_EQ(timing.connect_pause, c.pause.value_or(defaults.connect_pause)) << (c.value ? c.value : "unset");
        EXPECT_EQ(timing.retry_pause, c.pause.value_or(defaults.retry_pause)) << (c.value ? c.value : "unset");
        // The override must leave the attempt counts and the time limit alone.
        EXPECT_EQ(timing.connect_attempts, defaults.connect_attempts);
        EXPECT_EQ(timing.operation_attempts, defaults.operation_attempts);
        EXPECT_EQ(timing.attempt_limit, defaults.attempt_limit);
    }
    ::unsetenv("KESTRUNE_TEST_NODE_RETRY_PAUSE_MS");
}

TEST_F(BridgeTest, ConnectingRetriesUntilTheNodeAcceptsAndGivesUpAfterTwentyAttempts)
{
    // Two refusals make the third attempt the first to succeed: two "retrying" events, then one
    // success event with attempt "3".
    node.refuse_next(2);
    connect();
    EXPECT_EQ(capture.events_with("Freenet node not reachable yet at " + node.url() + ", retrying").size(), 2u);
    const auto connected = capture.events_with("connected to Freenet node after retrying");
    ASSERT_EQ(connected.size(), 1u);
    EXPECT_EQ(connected[0].field("attempt"), "3");

    std::string gone_url;
    {
        // This node lives only to the end of the block. Its URL is copied out, and afterwards
        // nothing of this test's listens there, so every attempt fails.
        ScriptedNode gone;
        gone_url = gone.url();
    }
    ::setenv("KESTRUNE_FREENET_WS_URL", gone_url.c_str(), 1);
    auto failed = run_sync(io, FreenetBridge::connect_local(io.executor(), scripted_timing));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), "connecting to Freenet node at " + gone_url + " (gave up after 20 attempts)");
    // The twentieth failure is the final one and is reported as the error instead of being
    // announced as a retry, hence 20 - 1 = 19 events.
    EXPECT_EQ(capture.events_with("Freenet node not reachable yet at " + gone_url + ", retrying").size(), 19u);
}

TEST_F(BridgeTest, GetSkipsUnrelatedAndMismatchedAnswersAndTakesNotFound)
{
    node.set_responder([](ScriptedConnection& connection, const ClientRequest& request) {
        // Both operations in this test, GET and SUBSCRIBE, name a contract, so the pointer is not
        // null.
        const InstanceId id = *requested_id(request);
        // Three wrong answers come before the right one: another kind of message, the right kind
        // for another contract, and a NotFound for another contract. The operation has to read
        // past all of them within one attempt.
        connection.send(contract_answer(UpdateNotification{other_key, FullStateUpdate{{9}}}));
        connection.send(contract_answer(GetResponse{other_key, std::nullopt, {8}}));
        connection.send(contract_answer(NotFound{other_key.instance_id}));
        if (id == sample_key.instance_id) {
            connection.send(contract_answer(GetResponse{sample_key, std::nullopt, {1, 2}}));
        } else {
            connection.send(contract_answer(NotFound{id}));
        }
    });
    FreenetBridge& b = connect();
    auto state = run_sync(io, b.get_state(sample_key.instance_id));
    ASSERT_TRUE(state);
    // Two layers: the result says whether the GET worked, the optional inside it whether the
    // contract has a state.
    EXPECT_EQ(*state, std::optional<Bytes>(Bytes{1, 2}));
    // These counts are taken before the next GET, which is sent the same three wrong answers and
    // would log them again.
    EXPECT_EQ(capture.events_with("ignoring unrelated host response while awaiting GET").size(), 1u);
    EXPECT_EQ(capture.events_with("ignoring GetResponse for a different contract while awaiting GET").size(), 1u);
    const auto other = capture.events_with("ignoring NotFound for a different contract while awaiting GET");
    ASSERT_EQ(other.size(), 1u);
    EXPECT_EQ(other[0].field("expected"), sample_key.id_text());
    EXPECT_EQ(other[0].field("got"), other_key.id_text());

    auto missing = run_sync(io, b.get_state(id_of(7)));
    ASSERT_TRUE(missing);
    // NotFound for the requested contract is an answer, not a failure: the result succeeds and
    // holds an empty optional, and no retry is needed.
    EXPECT_FALSE(*missing);
    EXPECT_TRUE(b.health().last_success);

    auto subscribed = run_sync(io, b.subscribe(id_of(7)));
    ASSERT_TRUE(subscribed);
    EXPECT_FALSE(*subscribed);
}

TEST_F(BridgeTest, FailedAttemptsAreRetriedOnAFreshConnectionAndTheFourthFailureIsKept)
{
    // Every request fails, so the GET uses up all four attempts of scripted_timing.
    node.set_responder([](ScriptedConnection& connection, const ClientRequest&) {
        connection.send(ErrorKind::with_tag(ErrorKind::Tag::node_unavailable));
    });
    FreenetBridge& b = connect();
    auto failed = run_sync(io, b.get_state(sample_key.instance_id));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), "GET failed: client error: node not available");
    EXPECT_EQ(capture.events_with("GET failed, retrying").size(), 3u);
    EXPECT_EQ(capture.events_with("rebuilt the Freenet node connection after it appeared to have died").size(), 3u);
    // One connection from connect() and one rebuilt before each of the three retries: 1 + 3 = 4.
    EXPECT_EQ(node.connections(), 4u);
    EXPECT_EQ(b.health().last_error, "GET failed: client error: node not available");

    // A later success clears the error; SUBSCRIBE leaves the record alone.
    node.set_responder([](ScriptedConnection& connection, const ClientRequest& request) {
        if (requested_id(request)) connection.send(contract_answer(NotFound{*requested_id(request)}));
    });
    ASSERT_TRUE(run_sync(io, b.get_state(sample_key.instance_id)));
    // The answer was a NotFound, which is enough to clear the error. The SUBSCRIBE check below
    // depends on this empty starting point: an error left from the GET would hide whether
    // SUBSCRIBE wrote one.
    EXPECT_FALSE(b.health().last_error);
    node.set_responder([](ScriptedConnection& connection, const ClientRequest&) { connection.drop(); });
    EXPECT_FALSE(run_sync(io, b.subscribe(sample_key.instance_id)));
    EXPECT_FALSE(b.health().last_error);
}

TEST_F(BridgeTest, RequestsOnALinkThatEndedFailAsSendingFailuresThatKeepTheirCause)
{
    node.set_responder([](ScriptedConnection& connection, const ClientRequest&) { connection.drop(); });
    FreenetBridge& b = connect();
    // Must follow connect(), whose own connection would otherwise use up one of the refusals.
    node.refuse_next(5);  // every reconnect of the GET's three retries and the status query's one
    const std::string closed = "unhandled error: client error: comm channel between client/host closed";

    auto failed = run_sync(io, b.get_state(sample_key.instance_id));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), "sending GET request: " + closed);
    // The message joins the failed step and its cause in one text, while causes() lists the cause
    // alone.
    EXPECT_EQ(failed.error().causes(), std::vector<std::string>{closed});
    EXPECT_EQ(b.health().last_error, "sending GET request: " + closed);
    EXPECT_EQ(run_sync(io, b.query_node_status()).query_error, "sending node diagnostics query: " + closed);
}

TEST_F(BridgeTest, AnAttemptWithoutAnswerFailsAtItsTimeLimit)
{
    // Counts the requests over all attempts. The first two get no answer and run into the limit,
    // the third is answered, so the UPDATE succeeds after two retries and at least 2 x 2000 ms of
    // real waiting.
    int asked = 0;
    node.set_responder([&](ScriptedConnection& connection, const ClientRequest& request) {
        if (++asked == 3)
            connection.send(contract_answer(
                UpdateResponse{std::get<UpdateRequest>(std::get<ContractRequest>(request.body)).key, {}}));
    });
    FreenetBridge& b = connect();
    auto updated = run_sync(io, b.update_state(sample_key, {5}));
    EXPECT_TRUE(updated);
    const auto retries = capture.events_with("UPDATE failed, retrying");
    ASSERT_EQ(retries.size(), 2u);
    EXPECT_EQ(retries[0].field("error"), "UPDATE failed: the node gave no answer within 2s");
}

TEST_F(BridgeTest, PutTakesTheKeyOfTheAnswerWhoseInstanceIdMatches)
{
    const auto code = std::make_shared<const freenet_keys::ContractCode>(
        freenet_keys::ContractCode::from_module({1, 2, 3}));
    // The key computed from the same code and parameters ({7}) that put_new is given below, so its
    // instance id is the one the bridge waits for.
    const ContractKey expected = ContractKey::for_code(code->hash(), Bytes{7});
    node.set_responder([&](ScriptedConnection& connection, const ClientRequest&) {
        connection.send(contract_answer(PutResponse{other_key}));
        // Same instance id but a different second half: the match rests on the instance id alone.
        connection.send(contract_answer(PutResponse{ContractKey{expected.instance_id, id_of(9)}}));
    });
    FreenetBridge& b = connect();
    auto key = run_sync(io, b.put_new(code, {7}, {1}));
    ASSERT_TRUE(key);
    // The caller gets the key as the node answered it, not the one computed locally, which the
    // request itself carried.
    EXPECT_EQ(*key, (ContractKey{expected.instance_id, id_of(9)}));
    // The list is held in a local because `put` refers into it.
    const auto requests = node.requests();
    const auto& put = std::get<PutRequest>(std::get<ContractRequest>(requests.back().body));
    EXPECT_EQ(put.contract.key, expected);
    EXPECT_TRUE(put.related_contracts.empty());
}

TEST_F(BridgeTest, NotificationsSkippedByOperationsAreNotDeliveredLater)
{
    node.set_responder([](ScriptedConnection& connection, const ClientRequest& request) {
        if (const auto* id = requested_id(request)) {
            // Arrives while the SUBSCRIBE still waits for its answer, so that operation consumes
            // it. Were it queued for later, next_update_notification would return other_key first.
            connection.send(contract_answer(UpdateNotification{other_key, FullStateUpdate{{1}}}));
            connection.send(contract_answer(SubscribeResponse{ContractKey{*id, {}}, true}));
            // Follows the SUBSCRIBE's answer, so it is left for next_update_notification, which
            // logs it, skips it and goes on to the notification for sample_key.
            connection.send(HostResponse{OkResponse{}});
            connection.send(contract_answer(UpdateNotification{sample_key, FullStateUpdate{{2}}}));
        }
    });
    FreenetBridge& b = connect();
    ASSERT_TRUE(run_sync(io, b.subscribe(sample_key.instance_id)));
    auto note = run_sync(io, b.next_update_notification());
    ASSERT_TRUE(note);
    EXPECT_EQ(note->first, sample_key);
    EXPECT_EQ(capture.events_with("ignoring non-notification host response on the subscription connection").size(), 1u);
}

TEST_F(BridgeTest, StatusQueryOutcomes)
{
    const struct {
        const char* name;
        std::optional<NodeDiagnosticsResponse> answer;  // nothing: fail both queries
        // Compared as a whole. A peer count of 0 means the node reported network information
        // without peers; an absent count means it reported none, and the last field then says why.
        NodeStatus expected;
    } cases[] = {
        {"network information with no peers",
         NodeDiagnosticsResponse{NodeInfo{"peer-a", false, {}, {}, 1}, NetworkInfo{{}, 0}, {}, {}, {}, {}},
         NodeStatus{0, "peer-a", std::nullopt, std::nullopt, std::nullopt}},
        {"node information alone",
         NodeDiagnosticsResponse{NodeInfo{"peer-b", false, {}, {}, 1}, std::nullopt, {}, {}, {}, {}},
         NodeStatus{std::nullopt, "peer-b", std::nullopt, std::nullopt,
                    "the node answered but reported no network information"}},
        {"two failed queries", std::nullopt,
         NodeStatus{std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                    "node diagnostics query failed: client error: operation timed out"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        node.set_responder([&](ScriptedConnection& connection, const ClientRequest&) {
            if (c.answer) {
                connection.send(HostResponse{*c.answer});
            } else {
                connection.send(ErrorKind::with_tag(ErrorKind::Tag::timeout));
            }
        });
        // Each row gets a connection of its own, replacing the bridge of the row before.
        FreenetBridge& b = connect();
        EXPECT_EQ(run_sync(io, b.query_node_status()), c.expected);
    }

    // The node takes the request and stays silent, so only the time limit can end the query. The
    // outcome is still a status, with the reason in query_error, rather than a failed result.
    node.set_responder([](ScriptedConnection&, const ClientRequest&) {});
    FreenetBridge& silent = connect();
    const auto status = run_sync(io, silent.query_node_status());
    EXPECT_EQ(status.query_error, "the local Freenet node did not answer a status query within 2s");
}

}  // namespace
}  // namespace kestrune_delegate::freenet_bridge
