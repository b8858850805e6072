// The post watcher against the stand-in node program, with 200 followed publishers of 5 posts
// each:
//   - FirstSynchronisation: one sync_subscriptions on a new connection, which primes every
//     publisher (one GET each) and subscribes to every index (one SUBSCRIBE each);
//   - Synchronisation: one sync_subscriptions when everything is primed and watched;
//   - Poll: one poll_followed (one GET per publisher, every header archived again);
//   - UpdateToEvent: from a publisher's UPDATE to the `new_post` event taken from the push
//     channel by a page's receiver, one post per repetition; the median is over 50 posts;
//   - UpdateRoundTrip: the UPDATE alone, for comparison.
//
// Run on the release build:
//   cmake --preset release && cmake --build --preset release -j8 --target watcher_bench
//   build/release/bin/watcher_bench
#include "watcher/watcher.h"

#include "contracts/contract_code.h"
#include "contracts/contract_keys.h"
#include "contracts/embedded_packages.h"
#include "keys/delegate_keys.h"
#include "log/capture.h"

#include "contracts/signed_records.h"
#include "run_sync.h"
#include "support/stand_in_node.h"

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>

namespace {

using namespace kestrune_delegate;
using namespace std::chrono_literals;
using freenet_api::testing::BackgroundIo;
using freenet_api::testing::run_sync;

constexpr int publisher_count = 200;
constexpr int posts_each = 5;

// A header with an id of its own: the n-th post of the whole benchmark.
kestrune_types::PostMetadataHeader unique_header(const keys::DelegateKeys& keys, std::uint32_t n,
                                                 std::uint64_t published_at)
{
    auto header = contracts::testing::signed_header(keys, static_cast<std::uint8_t>(n), published_at);
    for (int byte = 0; byte < 4; ++byte) header.post_id[byte] = static_cast<std::uint8_t>(n >> (8 * byte));
    header.signature = keys.sign(kestrune_types::header_signable_bytes(header));
    return header;
}

struct Publisher {
    keys::DelegateKeys keys = keys::DelegateKeys::generate();
    freenet_keys::ContractKey key;
    kestrune_types::ContentIndexState index;
};

// One node with 200 published indexes and a store that follows them all; built once.
class Environment {
public:
    static Environment& get()
    {
        static Environment environment;
        return environment;
    }

    freenet_bridge::FreenetBridge& writer() { return *m_writer; }
    BackgroundIo io;
    std::shared_ptr<db::LocalStore> store;
    std::vector<Publisher> publishers{publisher_count};
    push::PushSender push;

private:
    Environment()
    {
        ::setenv("KESTRUNE_FREENET_WS_URL", m_node.url().c_str(), 1);
        std::random_device random;
        m_dir = std::filesystem::temp_directory_path() / ("kestrune-watcher-bench-" + std::to_string(random()));
        std::filesystem::create_directories(m_dir);
        store = db::LocalStore::open(m_dir / "kestrune.sqlite").value();
        const freenet_bridge::BridgeTiming patient{200, 50ms, 4, 100ms, 60000ms, 5000ms};
        m_writer = run_sync(io, freenet_bridge::FreenetBridge::connect_local(io.executor(), patient)).value();
        const auto code = contracts::load_code(contracts::embedded::content_index_package()).value();
        std::uint32_t post_number = 0;
        for (int i = 0; i < publisher_count; ++i) {
            auto& publisher = publishers[i];
            publisher.index.publication_id = publisher.keys.public_key();
            for (int p = 0; p < posts_each; ++p) {
                publisher.index.posts.push_back(unique_header(publisher.keys, ++post_number, 1700000000 + p));
            }
            publisher.index.last_sequence_num = posts_each - 1;
            const auto& key = publisher.keys.public_key();
            publisher.key = run_sync(io, m_writer->put_new(code, freenet_api::Bytes(key.begin(), key.end()),
                                                           kestrune_types::encode(publisher.index)))
                                .value();
            (void)store->follow_publisher(key, "Publisher " + std::to_string(i), std::nullopt, i);
        }
    }
    ~Environment() { std::filesystem::remove_all(m_dir); }

    testing_support::StandInNode m_node;
    std::filesystem::path m_dir;
    std::unique_ptr<freenet_bridge::FreenetBridge> m_writer;
};

// A watcher that the benchmark drives step by step, on a connection of its own.
watcher::PostWatcher connected_watcher(Environment& environment)
{
    auto [handle, receiver] = watcher::make_refresh_channel();
    watcher::PostWatcher post_watcher(environment.store, environment.push, std::move(receiver), watcher::Timing{});
    run_sync(environment.io, post_watcher.connect());
    return post_watcher;
}

// The page's next message, or nothing when none comes within `limit`.
boost::asio::awaitable<std::optional<push::PushReceiver::Message>> receive_within(push::PushReceiver& page,
                                                                                  std::chrono::milliseconds limit)
{
    using namespace boost::asio::experimental::awaitable_operators;
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, limit);
    auto raced = co_await (page.receive() || timer.async_wait(boost::asio::use_awaitable));
    if (raced.index() == 1) co_return std::nullopt;
    co_return std::get<0>(std::move(raced));
}

template <class Step>
double seconds_of(Environment& environment, Step step)
{
    const auto start = std::chrono::steady_clock::now();
    run_sync(environment.io, step());
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void FirstSynchronisation(benchmark::State& state)
{
    auto& environment = Environment::get();
    for (auto _ : state) {
        auto post_watcher = connected_watcher(environment);
        state.SetIterationTime(seconds_of(environment, [&] { return post_watcher.sync_subscriptions(); }));
    }
    state.counters["publishers"] = publisher_count;
}

void Synchronisation(benchmark::State& state)
{
    auto& environment = Environment::get();
    auto post_watcher = connected_watcher(environment);
    run_sync(environment.io, post_watcher.sync_subscriptions());
    for (auto _ : state) {
        state.SetIterationTime(seconds_of(environment, [&] { return post_watcher.sync_subscriptions(); }));
    }
}

void Poll(benchmark::State& state)
{
    auto& environment = Environment::get();
    auto post_watcher = connected_watcher(environment);
    run_sync(environment.io, post_watcher.sync_subscriptions());
    for (auto _ : state) {
        state.SetIterationTime(seconds_of(environment, [&] { return post_watcher.poll_followed(); }));
    }
}

// The next publisher in turn gains a post: its contract key and its new index state.
std::pair<freenet_keys::ContractKey, freenet_api::Bytes> next_index_with_a_new_post(Environment& environment)
{
    static std::uint32_t post_number = publisher_count * posts_each;
    static int next_publisher = 0;
    auto& publisher = environment.publishers[next_publisher++ % publisher_count];
    publisher.index.posts.push_back(unique_header(publisher.keys, ++post_number, 1800000000));
    publisher.index.last_sequence_num = publisher.index.posts.size() - 1;
    return {publisher.key, kestrune_types::encode(publisher.index)};
}

void UpdateToEvent(benchmark::State& state)
{
    auto& environment = Environment::get();
    static const watcher::WatcherHandle handle = [&] {
        // Every publisher primed and watched before the first post.
        log::ScopedCapture capture("info");
        auto spawned = watcher::spawn(environment.io.executor(), environment.store, environment.push,
                                      watcher::Timing{});
        while (capture.events_with("watching a followed publisher's index for new posts").size() < publisher_count) {
            std::this_thread::sleep_for(10ms);
        }
        return spawned;
    }();
    auto page = environment.push.subscribe();
    for (auto _ : state) {
        auto [key, encoded] = next_index_with_a_new_post(environment);
        const auto start = std::chrono::steady_clock::now();
        boost::asio::co_spawn(environment.io.io(), environment.writer().update_state(key, std::move(encoded)),
                              boost::asio::detached);
        const auto message = run_sync(environment.io, receive_within(page, 30s));
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (!message) {
            state.SkipWithError("no new_post event within 30 s");
            break;
        }
        if (!std::holds_alternative<push::PushValue>(*message)) state.SkipWithError("the page fell behind");
    }
}

// For comparison: the UPDATE's own round trip (the node runs the contract's update), without
// waiting for the watcher.
void UpdateRoundTrip(benchmark::State& state)
{
    auto& environment = Environment::get();
    for (auto _ : state) {
        auto [key, encoded] = next_index_with_a_new_post(environment);
        const auto start = std::chrono::steady_clock::now();
        const auto updated = run_sync(environment.io, environment.writer().update_state(key, std::move(encoded)));
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (!updated) state.SkipWithError("the UPDATE failed");
    }
}

BENCHMARK(FirstSynchronisation)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(Synchronisation)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(Poll)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(UpdateToEvent)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(50)
    ->ReportAggregatesOnly(true);
BENCHMARK(UpdateRoundTrip)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(50)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
