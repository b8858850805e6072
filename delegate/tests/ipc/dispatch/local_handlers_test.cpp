// The dispatch: its gate while locked, and the operations answered from the local store
// alone (own posts, own profile and the list of followed publishers) once unlocked.
#include "contracts/contract_keys.h"
#include "ipc/dispatch/dispatch.h"
#include "ipc/own_profile/own_profile.h"
#include "ipc/protocol/catalogue.h"
#include "ipc/protocol/json_text.h"
#include "support/temp_dir.h"

#include <kestrune/hex.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/detached.hpp>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrune_delegate::ipc {
namespace {

// Sends requests through the dispatch and compares the replies as exact text, so key order, nulls
// and error wording are all part of what is checked. Tests fill the database through the same
// store object that the delegate holds, then read it back through a request. The delegate is given
// keys and a watcher channel but no bridge, so these operations have to manage without a node.
// Locking is the absence of the unlocked part, which a test brings about by resetting it.
class LocalHandlers : public ::testing::Test {
protected:
    LocalHandlers()
    {
        auto opened = db::LocalStore::open(dir.path() / "kestrune.sqlite");
        EXPECT_TRUE(opened);
        store = *opened;
        delegate.key_path = dir.path() / "identity.key";
        delegate.store = store;
        // A watcher handle without a watcher: its signals are dropped.
        delegate.unlocked_part.emplace(
            Unlocked{.watcher = watcher::make_refresh_channel().first, .keys = keys::DelegateKeys::generate()});
    }

    // The reply text of one request, as the page would read it.
    std::string answer(Request::Kind kind)
    {
        // Each request gets its own context. run() returns once the coroutine has ended and no
        // work is left, so the reply is filled in, and the locals captured by reference are still
        // alive, when it is read.
        boost::asio::io_context io;
        std::string reply;
        boost::asio::co_spawn(
            io,
            [&]() -> boost::asio::awaitable<void> {
                // A named value: g++ 12 destroys a temporary argument of a coroutine twice.
                Request request{std::move(kind)};
                auto result = co_await handle_request(delegate, std::move(request));
                // Success and failure both become text under the id "1", which is why the expected
                // replies start with it. An error contributes its own message, not its chain of
                // causes.
                reply = result ? result_reply("1", *result) : error_reply("1", result.error().message());
            },
            boost::asio::detached);
        io.run();
        return reply;
    }
    // The keys are generated anew for each fixture, so expected replies have to be put together at
    // run time. Needs the unlocked part.
    std::string own_key_hex() { return kestrune::hex::encode(delegate.unlocked().keys.public_key()); }

    // Declared before the store and the delegate, so it is destroyed after both have let go of the
    // database file inside it.
    testing_support::TempDir dir{"ipc-local"};
    std::shared_ptr<db::LocalStore> store;
    Delegate delegate;
};

// Builds one default-constructed request per alternative of the variant, in index order: a variant
// of three would give the alternatives 0, 1 and 2. A kind added later is included by itself,
// provided it can be default-constructed and copied.
template <std::size_t... Index>
std::vector<Request::Kind> every_kind(std::index_sequence<Index...>)
{
    return {Request::Kind(std::in_place_index<Index>)...};
}

TEST_F(LocalHandlers, WhileLockedOnlyUnlockAndTheTwoStatusKindsReachTheirHandlers)
{
    delegate.unlocked_part.reset();
    // The replies of the kinds that pass the gate. The unlock error comes from the passphrase
    // check, not from the gate, which shows that the request got through.
    const std::map<std::string_view, std::string> answered = {
        {"unlock", R"({"id":"1","error":"passphrase cannot be empty"})"},
        {"lock_status", R"({"id":"1","result":{"has_existing_identity":false,"locked":true}})"},
        {"get_network_status",
         R"({"id":"1","result":{"freenet_connected":false,"last_error":null,"last_successful_operation_secs_ago":null,)"
         R"("node_peer_id":null,"peer_count":null,"query_error":null,"state":"locked"}})"},
    };
    const std::string refused = R"({"id":"1","error":"delegate is locked - send `unlock` first"})";
    const auto kinds = every_kind(std::make_index_sequence<std::variant_size_v<Request::Kind>>{});
    for (const auto& kind : kinds) {
        // The names are looked up by variant index, so their order has to match the order of the
        // alternatives.
        const std::string_view op = operation_names[kind.index()];
        const auto expected = answered.find(op);
        // A kind missing from the map is expected to be refused, so a new one fails here if it is
        // let through while locked.
        EXPECT_EQ(answer(kind), expected == answered.end() ? refused : expected->second) << op;
    }
    // The failed unlock must not leave an identity file behind.
    EXPECT_FALSE(std::filesystem::exists(delegate.key_path));
}

// One repeated byte makes the hex easy to predict: 0xAA gives "aa" sixteen times, 32 characters.
db::PostId post_id(std::uint8_t byte)
{
    db::PostId id{};
    id.fill(byte);
    return id;
}

TEST_F(LocalHandlers, OwnPosts)
{
    EXPECT_EQ(answer(Request::ListPosts{}), R"({"id":"1","result":[]})");

    // The older post goes in first, so a listing in insertion order would fail the newest-first
    // check.
    ASSERT_TRUE(store->insert_post(post_id(0xAA), "Older", "first", "# one", 100));
    ASSERT_TRUE(store->insert_post(post_id(0x0B), "Newer", "second", "two", 200));
    // Nothing here sets network_synced directly: it is true for the post with a contract id and
    // false for the other.
    ASSERT_TRUE(store->set_post_contract_id(post_id(0xAA), "ContractA"));
    EXPECT_EQ(answer(Request::ListPosts{}),
              R"({"id":"1","result":[{"network_synced":false,"post_contract_id":null,"post_id":")" +
                  kestrune::hex::encode(post_id(0x0B)) +
                  R"(","published_at":200,"summary":"second","title":"Newer"},{"network_synced":true,)"
                  R"("post_contract_id":"ContractA","post_id":")" +
                  kestrune::hex::encode(post_id(0xAA)) +
                  R"(","published_at":100,"summary":"first","title":"Older"}]})");

    // Upper-case hex finds the post stored under the same bytes, and the reply repeats the id as
    // the caller spelled it.
    const std::string upper(32, 'A');
    EXPECT_EQ(answer(Request::GetPost{upper}),
              R"({"id":"1","result":{"markdown":"# one","network_synced":true,"post_contract_id":"ContractA",)"
              R"("post_id":")" +
                  upper + R"(","title":"Older"}})");
    // A well-formed id that matches nothing, then one of the wrong length, then one that has the
    // right length but fails on its last digit.
    EXPECT_EQ(answer(Request::GetPost{std::string(32, '0')}), R"({"id":"1","error":"post not found"})");
    EXPECT_EQ(answer(Request::GetPost{std::string(31, '0')}), R"({"id":"1","error":"expected 32 hex chars, got 31"})");
    EXPECT_EQ(answer(Request::GetPost{std::string(31, '0') + "g"}),
              R"({"id":"1","error":"invalid digit found in string"})");
}

TEST_F(LocalHandlers, OwnProfile)
{
    // With no profile saved, the reply has blank texts and nulls rather than an error.
    EXPECT_EQ(answer(Request::GetProfile{}),
              R"({"id":"1","result":{"author_pubkey":")" + own_key_hex() +
                  R"(","avatar_data_url":null,"avatar_freenet_key":null,"bio":"","display_name":""}})");

    // Three zero bytes are 24 zero bits, four base64 digits, hence "AAAA". A media type that is
    // present but blank still yields a data URL, unlike an absent one below.
    ASSERT_TRUE(store->set_profile("Ada", "Bio", db::Bytes{0, 0, 0}, std::string(), 5));
    db::Hash instance{};
    instance[0] = 1;
    // The avatar's key in the reply comes from this registration, not from the saved profile.
    ASSERT_TRUE(store->set_contract_registration("avatar", instance, db::Hash{}));
    EXPECT_EQ(answer(Request::GetProfile{}), R"({"id":"1","result":{"author_pubkey":")" + own_key_hex() +
                                                 R"(","avatar_data_url":"data:;base64,AAAA","avatar_freenet_key":")" +
                                                 contracts::contract_id_text(instance) +
                                                 R"(","bio":"Bio","display_name":"Ada"}})");

    ASSERT_TRUE(store->set_profile("Ada", "Bio", db::Bytes{1, 2}, std::nullopt, 6));
    EXPECT_NE(answer(Request::GetProfile{}).find(R"("avatar_data_url":null)"), std::string::npos)
        << "bytes without a media type show no avatar";
}

TEST_F(LocalHandlers, OwnDisplayNameFallsBackForBlankNames)
{
    // The case with nothing stored has to come first, since later ones leave a profile in the
    // shared store. Spaces count only in deciding whether a name is blank: " Ada " is shown with
    // its own.
    struct Case {
        std::optional<std::string> stored;
        std::string shown;
    } cases[] = {{std::nullopt, "Untitled Publication"}, {"   ", "Untitled Publication"}, {" Ada ", " Ada "}};
    for (const Case& c : cases) {
        if (c.stored) {
            ASSERT_TRUE(store->set_profile(*c.stored, "", std::nullopt, std::nullopt, 1));
        }
        auto name = own_display_name(delegate);
        ASSERT_TRUE(name);
        EXPECT_EQ(*name, c.shown);
    }
}

TEST_F(LocalHandlers, FollowedPublishers)
{
    EXPECT_EQ(answer(Request::ListFollowedPublishers{}), R"({"id":"1","result":[]})");
    db::PublicKey first{}, second{};
    first.fill(0x11);
    second.fill(0x22);
    // Followed at 10 and 20, so the second publisher has to be listed first.
    ASSERT_TRUE(store->follow_publisher(first, "First", "AvatarOne", 10));
    ASSERT_TRUE(store->follow_publisher(second, "Second", std::nullopt, 20));
    EXPECT_EQ(answer(Request::ListFollowedPublishers{}),
              R"({"id":"1","result":[{"author_pubkey":")" + kestrune::hex::encode(second) +
                  R"(","avatar_freenet_key":null,"display_name":"Second","followed_at":20},{"author_pubkey":")" +
                  kestrune::hex::encode(first) +
                  R"(","avatar_freenet_key":"AvatarOne","display_name":"First","followed_at":10}]})");

    const std::string upper_first(64, '1');
    EXPECT_EQ(answer(Request::UnfollowPublisher{upper_first}),
              R"({"id":"1","result":{"author_pubkey":")" + upper_first + R"("}})");
    // Unfollowing a key that was not followed succeeds as well, and the mixed-case text comes back
    // as it was sent.
    const std::string never_followed = std::string(63, 'F') + "e";
    EXPECT_EQ(answer(Request::UnfollowPublisher{never_followed}),
              R"({"id":"1","result":{"author_pubkey":")" + never_followed + R"("}})");
    EXPECT_EQ(answer(Request::UnfollowPublisher{"11"}), R"({"id":"1","error":"expected 64 hex chars, got 2"})");
    // Read from the store itself, to show that the first unfollow removed its row and the other
    // two calls left the second publisher alone.
    auto left = store->list_followed_publishers();
    ASSERT_TRUE(left);
    ASSERT_EQ(left->size(), 1u);
    EXPECT_EQ((*left)[0].author_pubkey, second);
}

}  // namespace
}  // namespace kestrune_delegate::ipc
