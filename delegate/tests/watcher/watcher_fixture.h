// What the watcher's tests share: a store in a temporary directory, a publisher that writes
// its content index through a node connection of its own, a page that takes pushed events,
// and waits on the captured log.
#pragma once

#include "contracts/contract_code.h"
#include "contracts/contract_keys.h"
#include "contracts/embedded_packages.h"
#include "db/local_store.h"
#include "freenet_bridge/freenet_bridge.h"
#include "ipc/protocol/json_text.h"
#include "push/push_channel.h"
#include "keys/delegate_keys.h"
#include "log/capture.h"
#include "watcher/timing.h"

#include "contracts/signed_records.h"
#include "run_sync.h"
#include "support/temp_dir.h"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>
#include <kestrune/hex.h>

#include <sqlite3.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kestrune_delegate::watcher::testing {

using namespace std::chrono_literals;
using freenet_api::testing::BackgroundIo;
using freenet_api::testing::run_sync;

// Short periods; `poll_period` long where a test must tell notifications from polls apart.
inline Timing fast_timing(std::chrono::milliseconds poll_period)
{
    Timing timing;
    timing.poll_period = poll_period;
    timing.reconnect_pause = 200ms;
    timing.bridge = {3, 100ms, 4, 100ms, 20000ms, 5000ms};
    return timing;
}

// Polls the captured log until `count` events carry `message`.
inline bool wait_for_log(const log::ScopedCapture& capture, std::string_view message, std::size_t count = 1,
                         std::chrono::milliseconds limit = 20s)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (capture.events_with(message).size() < count) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// A connected web page: a receiver of the push channel.
class Page {
public:
    Page(BackgroundIo& io, const push::PushSender& push) : m_io(io), m_receiver(push.subscribe()) {}

    // The next event as the page receives its text, or nothing within `limit`.
    std::optional<std::string> next_event(std::chrono::milliseconds limit = 20s)
    {
        return run_sync(m_io, [this, limit]() -> boost::asio::awaitable<std::optional<std::string>> {
            using namespace boost::asio::experimental::awaitable_operators;
            boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, limit);
            auto receive = [this]() -> boost::asio::awaitable<std::string> {
                const auto message = co_await m_receiver.receive();
                const auto* value = std::get_if<push::PushValue>(&message);
                co_return value ? ipc::write_sorted(**value) : "lagged";
            };
            auto raced = co_await (receive() || timer.async_wait(boost::asio::use_awaitable));
            if (raced.index() == 1) co_return std::nullopt;
            co_return std::get<0>(raced);
        }());
    }

private:
    BackgroundIo& m_io;
    push::PushReceiver m_receiver;
};

// A publisher writing its content index on the node: the whole list after every post, as
// the service publishes it.
class Publisher {
public:
    Publisher(BackgroundIo& io, std::string display_name) : display_name(std::move(display_name)), m_io(io) {}

    const db::PublicKey& key() const { return keys.public_key(); }

    // Signs a new post (seed gives its id, title and contract id) and publishes the index.
    kestrune_types::PostMetadataHeader post(std::uint8_t seed, std::uint64_t published_at = 1700000000)
    {
        auto header = contracts::testing::signed_header(keys, seed, published_at);
        m_index.posts.push_back(header);
        m_index.last_sequence_num = m_index.posts.size() - 1;
        publish(m_index);
        return header;
    }

    // Publishes `index` as it is (for headers signed by someone else).
    void publish(contracts::ContentIndexState index)
    {
        index.publication_id = key();
        const auto state = kestrune_types::encode(index);
        auto& bridge = connection();
        if (!m_put) {
            auto code = contracts::load_code(contracts::embedded::content_index_package());
            ASSERT_TRUE(code);
            const freenet_api::Bytes parameters(key().begin(), key().end());
            auto put = run_sync(m_io, bridge.put_new(*code, parameters, state));
            ASSERT_TRUE(put) << put.error().chain_text();
            m_put = *put;
        } else {
            auto updated = run_sync(m_io, bridge.update_state(*m_put, state));
            ASSERT_TRUE(updated) << updated.error().chain_text();
        }
    }

    keys::DelegateKeys keys = keys::DelegateKeys::generate();
    const std::string display_name;

private:
    freenet_bridge::FreenetBridge& connection()
    {
        if (!m_bridge) {
            // Patient: the node may have been started a moment ago.
            const freenet_bridge::BridgeTiming timing{200, 50ms, 4, 100ms, 20000ms, 5000ms};
            auto bridge = run_sync(m_io, freenet_bridge::FreenetBridge::connect_local(m_io.executor(), timing));
            EXPECT_TRUE(bridge) << bridge.error().chain_text();
            m_bridge = std::move(bridge).value();
        }
        return *m_bridge;
    }

    BackgroundIo& m_io;
    std::unique_ptr<freenet_bridge::FreenetBridge> m_bridge;
    std::optional<freenet_keys::ContractKey> m_put;
    contracts::ContentIndexState m_index;
};

// The text of the event that announces `header` of `publisher`.
inline std::string event_text(const Publisher& publisher, const kestrune_types::PostMetadataHeader& header)
{
    return "{\"author_display_name\":\"" + publisher.display_name + "\",\"author_pubkey\":\"" +
           kestrune::hex::encode(publisher.key()) + "\",\"event\":\"new_post\",\"post_contract_id\":\"" +
           header.post_contract_id + "\",\"post_id\":\"" + kestrune::hex::encode(header.post_id) +
           "\",\"published_at\":" + std::to_string(header.published_at) + ",\"summary\":\"" + header.summary +
           "\",\"title\":\"" + header.title + "\"}";
}

// Runs SQL on the store's file from outside.
inline void raw_sql(const std::filesystem::path& store_file, const std::string& sql)
{
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(store_file.c_str(), &raw), SQLITE_OK);
    std::unique_ptr<sqlite3, decltype(&sqlite3_close)> connection(raw, &sqlite3_close);
    ASSERT_EQ(sqlite3_exec(raw, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(raw);
}

// Breaks one table of the store from outside, so that its statements fail.
inline void drop_table(const std::filesystem::path& store_file, const std::string& table)
{
    raw_sql(store_file, "DROP TABLE " + table);
}

// A store of its own for each test.
class StoreFixture : public ::testing::Test {
protected:
    StoreFixture()
    {
        auto opened = db::LocalStore::open(store_file);
        EXPECT_TRUE(opened) << opened.error().chain_text();
        store = std::move(opened).value();
    }

    void follow(const Publisher& publisher, std::int64_t followed_at = 1)
    {
        ASSERT_TRUE(store->follow_publisher(publisher.key(), publisher.display_name, std::nullopt, followed_at));
    }

    testing_support::TempDir dir{"watcher"};
    const std::filesystem::path store_file = dir.path() / "kestrune.sqlite";
    std::shared_ptr<db::LocalStore> store;
};

}  // namespace kestrune_delegate::watcher::testing
