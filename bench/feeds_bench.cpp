// Service times of the request operations that read and write the network, against the
// stand-in node running the real contract modules in this process, each beside its floor
// measured in the same run:
//
// - get_latest_feed with 1000 directory entries and 10,000 archived posts; floors: the GET of
//   the directory alone, the read of the whole archive alone; and how the feed's time grows
//   from 1,000 to 100,000 archived posts;
// - get_latest_feed's first call on a directory of 1000 entries it has not read before, and
//   its later calls on the same directory, in wall time and in the CPU time of the whole
//   process (the stand-in node's share included);
// - get_following_feed with 50 followed publishers of 20 posts each, beside 0, 10,000 and
//   100,000 archived posts of publishers not followed; floors: the 50 GETs of their content
//   indexes alone, the 50 archive reads alone;
// - publish_post end to end (body, content index, 1000-entry directory); floor: the GETs of
//   the content index and the directory alone; its parts: the body's PUT, the index's and the
//   directory's UPDATEs, the directory's both as a state the node holds already and as one
//   that adds an entry (which the node merges, checks and stores); and publish_post taken in
//   turns with its floor (those GETs and that UPDATE), with the ratio of the two;
// - the archive write of a view's 1000 directory entries; floor: the same UPSERT prepared
//   once, in one transaction, on SQLite's C API directly.
//
// The store lives in the system's temporary directory, as the service's would on disk.
//
//     cmake --preset release && cmake --build --preset release --target feeds_bench
//     build/release/bin/feeds_bench
#include "contracts/contract_code.h"
#include "contracts/contract_keys.h"
#include "contracts/embedded_packages.h"
#include "contracts/publisher_identity.h"
#include "contracts/states.h"
#include "ipc/dispatch/dispatch.h"
#include "node.h"
#include "watcher/refresh_channel.h"

#include "checked.h"
#include "run_sync.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <boost/json/array.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <stdexcept>

namespace {

using namespace kestrune_delegate;
using freenet_api::testing::BackgroundIo;
using freenet_api::testing::run_sync;
using kestrune_types::Bytes;

constexpr std::uint64_t base_time = 1'700'000'000;

kestrune_types::PostId numbered_post_id(std::uint32_t n, std::uint8_t tag)
{
    kestrune_types::PostId id{};
    id[0] = tag;
    for (int i = 0; i < 4; ++i) id[1 + i] = static_cast<std::uint8_t>(n >> (8 * i));
    return id;
}

// One unlocked request service on its own stand-in node and store.
class World {
public:
    World()
    {
        std::random_device random;
        m_dir = std::filesystem::temp_directory_path() / ("kestrune-feeds-bench-" + std::to_string(random()));
        std::filesystem::create_directories(m_dir);
        localnode::NodeOptions options;
        options.data_dir = m_dir / "node";
        options.config_dir = m_dir / "node";
        options.ws_api_port = 0;
        m_node = checked(
            localnode::Node::start(io.executor(), options,
                                   std::make_unique<localnode::WasmContractRunner>(options.contract_limits)),
            "starting the node");
        const std::string url = "ws://127.0.0.1:" + std::to_string(m_node->port()) +
                                "/v1/contract/command?encodingProtocol=native";
        ::setenv("KESTRUNE_FREENET_WS_URL", url.c_str(), 1);

        delegate.key_path = m_dir / "identity.key";
        delegate.store = checked(db::LocalStore::open(m_dir / "kestrune.sqlite"), "opening the store");
        auto keys = keys::DelegateKeys::generate();
        auto bridge = checked(run_sync(io, freenet_bridge::FreenetBridge::connect_local(io.executor())), "connecting");
        auto identity = checked(run_sync(io, contracts::ensure_publisher_identity(*bridge, *delegate.store, keys)),
                                "publishing the own contracts");
        // No watcher runs here: its refresh signals are dropped with the receiving end.
        delegate.unlocked_part.emplace(
            ipc::Unlocked{identity.post_data_code, identity.content_index_key, identity.publisher_profile_key,
                          watcher::make_refresh_channel().first, std::move(keys), std::move(bridge)});
        for (int i = 0; i < 50; ++i) authors.push_back(keys::DelegateKeys::generate());
    }
    ~World()
    {
        delegate.unlocked_part.reset();
        m_node.reset();
        std::filesystem::remove_all(m_dir);
    }

    const std::filesystem::path& dir() const { return m_dir; }
    freenet_bridge::FreenetBridge& bridge() { return *delegate.unlocked().bridge; }
    db::LocalStore& store() { return *delegate.store; }

    // One request through the dispatch, as a page's frame would run it.
    boost::json::value request(ipc::Request::Kind kind)
    {
        auto answer = run_sync(io, [&]() -> boost::asio::awaitable<kestrune::Result<boost::json::value>> {
            ipc::Request request{kind};
            co_return co_await ipc::handle_request(delegate, std::move(request));
        }());
        return checked(std::move(answer), "request");
    }

    void put(std::span<const std::uint8_t> package, Bytes parameters, Bytes state)
    {
        auto code = checked(contracts::load_code(package), "loading a package");
        checked(run_sync(io, bridge().put_new(code, std::move(parameters), std::move(state))), "PUT");
    }

    // A directory of `count` entries by the 50 authors, newest first, every signature valid;
    // the authors' profiles archived with an avatar each.
    void put_directory(std::size_t count)
    {
        contracts::GlobalDirectoryState directory;
        for (std::size_t i = 0; i < count; ++i) {
            const auto& author = authors[i % authors.size()];
            kestrune_types::GlobalDirectoryEntry entry;
            entry.post_id = numbered_post_id(static_cast<std::uint32_t>(i), 0xD0);
            entry.author_pubkey = author.public_key();
            entry.author_display_name = "Author " + std::to_string(i % authors.size());
            entry.title = "Directory post " + std::to_string(i);
            entry.summary = "A summary of a post that the directory lists";
            entry.post_contract_id = "Dir" + std::to_string(i);
            entry.published_at = base_time + count - i;
            entry.signature = author.sign(kestrune_types::global_directory_entry_signable_bytes(entry));
            directory.entries.push_back(std::move(entry));
        }
        put(contracts::embedded::global_directory_package(), {}, kestrune_types::encode(directory));
        for (std::size_t i = 0; i < authors.size(); ++i) {
            checked(store().cache_remote_profile(authors[i].public_key(), "Author " + std::to_string(i), "bio",
                                                 std::string("Avatar") + std::to_string(i), 1),
                    "archiving a profile");
        }
    }

    // Tops the archive up to `count` posts of its own (besides what views archive), in one
    // batch.
    void archive_posts_up_to(std::size_t count)
    {
        if (count <= m_archived) return;
        std::vector<db::CachedRemotePost> posts;
        for (std::size_t i = m_archived; i < count; ++i) {
            posts.push_back({numbered_post_id(static_cast<std::uint32_t>(i), 0xA0),
                             authors[i % authors.size()].public_key(), "Archived author",
                             "Archived post " + std::to_string(i), "An archived summary",
                             "Archived" + std::to_string(i), static_cast<std::int64_t>(base_time - i)});
        }
        checked(store().cache_remote_posts(posts, 1), "archiving");
        m_archived = count;
    }

    // Tops the archive up to `count` posts of 500 publishers nobody follows, in one batch.
    void archive_unrelated_posts_up_to(std::size_t count)
    {
        if (count <= m_unrelated) return;
        std::vector<db::CachedRemotePost> posts;
        for (std::size_t i = m_unrelated; i < count; ++i) {
            kestrune_types::PublicKey author{};
            author.fill(0x55);
            author[0] = static_cast<std::uint8_t>(i % 250);
            author[1] = static_cast<std::uint8_t>(i % 2);
            posts.push_back({numbered_post_id(static_cast<std::uint32_t>(i), 0xB0), author, "Unrelated author",
                             "Unrelated post " + std::to_string(i), "An unrelated summary",
                             "Unrelated" + std::to_string(i), static_cast<std::int64_t>(base_time - i)});
        }
        checked(store().cache_remote_posts(posts, 1), "archiving");
        m_unrelated = count;
    }

    // Replaces the directory's entries by `count` new ones, newer than every entry before,
    // under the same post contract ids (so the archive does not grow): round `round` of them.
    void put_new_directory_round(std::size_t count, std::uint32_t round)
    {
        contracts::GlobalDirectoryState directory;
        for (std::size_t i = 0; i < count; ++i) {
            const auto& author = authors[i % authors.size()];
            kestrune_types::GlobalDirectoryEntry entry;
            entry.post_id = numbered_post_id(static_cast<std::uint32_t>(i + count * round), 0xE0);
            entry.author_pubkey = author.public_key();
            entry.author_display_name = "Author " + std::to_string(i % authors.size());
            entry.title = "Directory post " + std::to_string(i) + " of round " + std::to_string(round);
            entry.summary = "A summary of a post that the directory lists";
            entry.post_contract_id = "Dir" + std::to_string(i);
            entry.published_at = base_time + 10'000 * (round + 1) + count - i;
            entry.signature = author.sign(kestrune_types::global_directory_entry_signable_bytes(entry));
            directory.entries.push_back(std::move(entry));
        }
        const auto key = checked(contracts::global_directory_key(), "directory key");
        checked(run_sync(io, bridge().update_state(key, kestrune_types::encode(directory))), "UPDATE");
    }

    // 20 signed posts in each author's content index, and every author followed.
    void put_followed_publishers(std::size_t posts_each)
    {
        for (std::size_t a = 0; a < authors.size(); ++a) {
            const auto& author = authors[a];
            contracts::ContentIndexState index;
            index.publication_id = author.public_key();
            for (std::size_t p = 0; p < posts_each; ++p) {
                kestrune_types::PostMetadataHeader header;
                header.post_id = numbered_post_id(static_cast<std::uint32_t>(a * posts_each + p), 0xF0);
                header.title = "Followed post " + std::to_string(p);
                header.summary = "A summary of a followed publisher's post";
                header.post_contract_id = "Followed" + std::to_string(a * posts_each + p);
                header.published_at = base_time + p;
                header.signature = author.sign(kestrune_types::header_signable_bytes(header));
                index.posts.push_back(std::move(header));
            }
            index.last_sequence_num = posts_each;
            const auto& key = author.public_key();
            put(contracts::embedded::content_index_package(), Bytes(key.begin(), key.end()),
                kestrune_types::encode(index));
            checked(store().follow_publisher(key, "Author " + std::to_string(a), std::nullopt,
                                             static_cast<std::int64_t>(base_time + a)),
                    "following");
        }
    }

    BackgroundIo io;
    ipc::Delegate delegate;
    std::vector<keys::DelegateKeys> authors;

private:
    std::filesystem::path m_dir;
    std::unique_ptr<localnode::Node> m_node;
    std::size_t m_archived = 0;
    std::size_t m_unrelated = 0;
};

World& latest_world()
{
    static World world;
    // One request first, which checks and archives every entry once (the first call is a
    // case of its own): the feed's cost at each archive size is then that of later requests.
    static const bool seeded = (world.put_directory(1000), world.request(ipc::Request::GetLatestFeed{}), true);
    (void)seeded;
    return world;
}

World& following_world()
{
    static World world;
    // One request first, which checks every header once: the feed's cost at each archive size
    // is then the cost of a reader's later requests.
    static const bool seeded = (world.put_followed_publishers(20), world.request(ipc::Request::GetFollowingFeed{}),
                                true);
    (void)seeded;
    return world;
}

World& latest_calls_world()
{
    static World world;
    static const bool seeded = (world.put_directory(1000), world.archive_posts_up_to(1000), true);
    (void)seeded;
    return world;
}

World& publishing_world()
{
    static World world;
    static const bool seeded = (world.put_directory(1000), true);
    (void)seeded;
    return world;
}

void count_items(benchmark::State& state, std::size_t items) { state.counters["items"] = static_cast<double>(items); }

// The Latest feed with 1000 directory entries and `archived` posts of its own in the archive
// (the directory's entries join the archive on the first request).
void BM_LatestFeed(benchmark::State& state)
{
    World& world = latest_world();
    world.archive_posts_up_to(static_cast<std::size_t>(state.range(0)));
    std::size_t items = 0;
    for (auto _ : state) items = world.request(ipc::Request::GetLatestFeed{}).as_array().size();
    count_items(state, items);
}

void BM_LatestFloor_DirectoryGet(benchmark::State& state)
{
    World& world = latest_world();
    const auto key = checked(contracts::global_directory_key(), "directory key");
    for (auto _ : state) checked(run_sync(world.io, world.bridge().get_state(key.instance_id)), "GET");
}
BENCHMARK(BM_LatestFloor_DirectoryGet)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_LatestFloor_ArchiveRead(benchmark::State& state)
{
    World& world = latest_world();
    world.archive_posts_up_to(static_cast<std::size_t>(state.range(0)));
    std::size_t rows = 0;
    for (auto _ : state) rows = checked(world.store().list_cached_remote_posts(), "archive read").size();
    count_items(state, rows);
}
// A feed at each archive size, each size's floor right after it, while the archive holds
// what the feed read; in wall time and in the CPU time of the whole process.
void register_growth(const char* feed_name, void (*feed)(benchmark::State&), const char* floor_name,
                     void (*floor)(benchmark::State&), std::initializer_list<std::int64_t> sizes)
{
    for (const std::int64_t size : sizes) {
        for (auto* registered :
             {benchmark::RegisterBenchmark(feed_name, feed), benchmark::RegisterBenchmark(floor_name, floor)}) {
            registered->Arg(size)->UseRealTime()->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);
        }
    }
}

// The first call on a directory the service has not read: each iteration replaces its 1000
// entries by new ones first (outside the timing).
void BM_LatestFeed_FirstCall(benchmark::State& state)
{
    World& world = latest_calls_world();
    std::uint32_t round = 0;
    std::size_t items = 0;
    for (auto _ : state) {
        state.PauseTiming();
        world.put_new_directory_round(1000, round++);
        state.ResumeTiming();
        items = world.request(ipc::Request::GetLatestFeed{}).as_array().size();
    }
    count_items(state, items);
}
BENCHMARK(BM_LatestFeed_FirstCall)->UseRealTime()->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond)->Iterations(8);

// The calls after it, on the same directory.
void BM_LatestFeed_LaterCall(benchmark::State& state)
{
    World& world = latest_calls_world();
    std::size_t items = 0;
    for (auto _ : state) items = world.request(ipc::Request::GetLatestFeed{}).as_array().size();
    count_items(state, items);
}
BENCHMARK(BM_LatestFeed_LaterCall)->UseRealTime()->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

// The live step's 1000 archive writes.
std::vector<db::CachedRemotePost> directory_entries()
{
    std::vector<db::CachedRemotePost> posts(1000);
    for (std::uint32_t i = 0; i < posts.size(); ++i) {
        posts[i].post_id = numbered_post_id(i, 0xD0);
        posts[i].post_contract_id = "Dir" + std::to_string(i);
        posts[i].author_display_name = "Author";
        posts[i].title = "Directory post";
        posts[i].summary = "A summary of a post that the directory lists";
    }
    return posts;
}

// Not a floor but a part above it: the live step's 1000 archive writes, one transaction.
void BM_LatestPart_ArchiveDirectoryEntries(benchmark::State& state)
{
    World& world = latest_world();
    const auto posts = directory_entries();
    for (auto _ : state) checked(world.store().cache_remote_posts(posts, 2), "archive write");
}
BENCHMARK(BM_LatestPart_ArchiveDirectoryEntries)->UseRealTime()->Unit(benchmark::kMillisecond);

// The floor of those writes: the same UPSERT of the same rows into the same file, prepared
// once and reset per row, in one transaction, on a connection of its own (SQLite's C API).
void BM_LatestFloor_ArchiveUpsertPreparedOnce(benchmark::State& state)
{
    World& world = latest_world();
    const auto posts = directory_entries();
    sqlite3* db = nullptr;
    if (sqlite3_open_v2((world.dir() / "kestrune.sqlite").c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        throw std::runtime_error("opening the store file");
    }
    sqlite3_busy_timeout(db, 5000);
    const char* upsert_sql =
        "INSERT INTO cached_remote_posts (post_contract_id, post_id, author_pubkey, author_display_name, "
        "title, summary, published_at, cached_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8) "
        "ON CONFLICT(post_contract_id) DO UPDATE SET post_id = excluded.post_id, "
        "author_pubkey = excluded.author_pubkey, author_display_name = excluded.author_display_name, "
        "title = excluded.title, summary = excluded.summary, published_at = excluded.published_at, "
        "cached_at = excluded.cached_at";
    const auto must = [&](int code, int expected) {
        if (code != expected) throw std::runtime_error(std::string("floor upsert: ") + sqlite3_errmsg(db));
    };
    for (auto _ : state) {
        must(sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_stmt* upsert = nullptr;
        must(sqlite3_prepare_v2(db, upsert_sql, -1, &upsert, nullptr), SQLITE_OK);
        for (const auto& post : posts) {
            sqlite3_bind_text64(upsert, 1, post.post_contract_id.data(), post.post_contract_id.size(), SQLITE_STATIC,
                                SQLITE_UTF8);
            sqlite3_bind_blob64(upsert, 2, post.post_id.data(), post.post_id.size(), SQLITE_STATIC);
            sqlite3_bind_blob64(upsert, 3, post.author_pubkey.data(), post.author_pubkey.size(), SQLITE_STATIC);
            sqlite3_bind_text64(upsert, 4, post.author_display_name.data(), post.author_display_name.size(),
                                SQLITE_STATIC, SQLITE_UTF8);
            sqlite3_bind_text64(upsert, 5, post.title.data(), post.title.size(), SQLITE_STATIC, SQLITE_UTF8);
            sqlite3_bind_text64(upsert, 6, post.summary.data(), post.summary.size(), SQLITE_STATIC, SQLITE_UTF8);
            sqlite3_bind_int64(upsert, 7, post.published_at);
            sqlite3_bind_int64(upsert, 8, 2);
            must(sqlite3_step(upsert), SQLITE_DONE);
            sqlite3_reset(upsert);
        }
        sqlite3_finalize(upsert);
        must(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    }
    sqlite3_close(db);
}
BENCHMARK(BM_LatestFloor_ArchiveUpsertPreparedOnce)->UseRealTime()->Unit(benchmark::kMillisecond);

// The Home feed beside `unrelated` archived posts of publishers not followed.
void BM_FollowingFeed(benchmark::State& state)
{
    World& world = following_world();
    world.archive_unrelated_posts_up_to(static_cast<std::size_t>(state.range(0)));
    std::size_t items = 0;
    for (auto _ : state) items = world.request(ipc::Request::GetFollowingFeed{}).as_array().size();
    count_items(state, items);
}

void BM_FollowingFloor_IndexGets(benchmark::State& state)
{
    World& world = following_world();
    for (auto _ : state) {
        for (const auto& author : world.authors) {
            const auto key = checked(contracts::content_index_key_for(author.public_key()), "index key");
            checked(run_sync(world.io, world.bridge().get_state(key.instance_id)), "GET");
        }
    }
}
BENCHMARK(BM_FollowingFloor_IndexGets)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_FollowingFloor_ArchiveReads(benchmark::State& state)
{
    World& world = following_world();
    world.archive_unrelated_posts_up_to(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        for (const auto& author : world.authors) {
            checked(world.store().list_cached_remote_posts_by_author(author.public_key()), "archive read");
        }
    }
}

// Each iteration adds a post: the content index grows by one header per iteration, the
// directory stays at its 1000-entry cut.
void BM_PublishPost(benchmark::State& state)
{
    World& world = publishing_world();
    for (auto _ : state) {
        auto answer = world.request(ipc::Request::PublishPost{"A title", "A summary", "# A post\n\nSome text."});
        if (!answer.as_object().at("network_synced").as_bool()) state.SkipWithError("not synced");
    }
}
BENCHMARK(BM_PublishPost)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(100);

void BM_PublishFloor_IndexAndDirectoryGets(benchmark::State& state)
{
    World& world = publishing_world();
    const auto directory = checked(contracts::global_directory_key(), "directory key");
    const auto index = world.delegate.unlocked().content_index_key;
    for (auto _ : state) {
        checked(run_sync(world.io, world.bridge().get_state(index.instance_id)), "GET");
        checked(run_sync(world.io, world.bridge().get_state(directory.instance_id)), "GET");
    }
}
BENCHMARK(BM_PublishFloor_IndexAndDirectoryGets)->UseRealTime()->Unit(benchmark::kMillisecond);

// Parts above the floor: the PUT of a new post's body, and the UPDATE of the user's content
// index with the index it holds.
void BM_PublishPart_BodyPut(benchmark::State& state)
{
    World& world = publishing_world();
    std::uint32_t post = 0;
    for (auto _ : state) {
        kestrune_types::PostPayload payload;
        payload.post_id = numbered_post_id(post++, 0xC0);
        const std::string body = "# A post\n\nSome text.";
        payload.content.assign(body.begin(), body.end());
        checked(run_sync(world.io, world.bridge().put_new(world.delegate.unlocked().post_data_code,
                                                          Bytes(payload.post_id.begin(), payload.post_id.end()),
                                                          kestrune_types::encode(payload))),
                "PUT");
    }
}
BENCHMARK(BM_PublishPart_BodyPut)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_PublishPart_IndexUpdate(benchmark::State& state)
{
    World& world = publishing_world();
    const auto index = world.delegate.unlocked().content_index_key;
    const auto current = checked(run_sync(world.io, world.bridge().get_state(index.instance_id)), "GET");
    for (auto _ : state) checked(run_sync(world.io, world.bridge().update_state(index, *current)), "UPDATE");
}
BENCHMARK(BM_PublishPart_IndexUpdate)->UseRealTime()->Unit(benchmark::kMillisecond);

// Not a floor but the largest part above it: the UPDATE of the 1000-entry directory, which the
// node merges in the contract module.
void BM_PublishPart_DirectoryUpdate(benchmark::State& state)
{
    World& world = publishing_world();
    const auto directory = checked(contracts::global_directory_key(), "directory key");
    const auto current = checked(run_sync(world.io, world.bridge().get_state(directory.instance_id)), "GET");
    for (auto _ : state) checked(run_sync(world.io, world.bridge().update_state(directory, *current)), "UPDATE");
}
BENCHMARK(BM_PublishPart_DirectoryUpdate)->UseRealTime()->Unit(benchmark::kMillisecond);

// The directory `current` holds, with a new signed entry before every other: round `added`.
Bytes directory_with_an_added_entry(const Bytes& current, const keys::DelegateKeys& author, std::uint32_t added,
                                    std::uint64_t published_at)
{
    auto directory = checked(kestrune_types::decode<contracts::GlobalDirectoryState>(current), "decoding");
    kestrune_types::GlobalDirectoryEntry entry;
    entry.post_id = numbered_post_id(added, 0xC8);
    entry.author_pubkey = author.public_key();
    entry.author_display_name = "Author 0";
    entry.title = "Added post " + std::to_string(added);
    entry.summary = "A summary of a post that the directory lists";
    entry.post_contract_id = "Added" + std::to_string(added);
    entry.published_at = published_at;
    entry.signature = author.sign(kestrune_types::global_directory_entry_signable_bytes(entry));
    directory.entries.insert(directory.entries.begin(), std::move(entry));
    return kestrune_types::encode(directory);
}

// The UPDATE a publication sends: the directory as it holds plus one new entry, so that the
// node merges, checks and stores a state that changed, where the case above changes nothing.
void BM_PublishPart_DirectoryUpdateThatAddsAnEntry(benchmark::State& state)
{
    World& world = publishing_world();
    const auto key = checked(contracts::global_directory_key(), "directory key");
    std::uint32_t added = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const auto current = checked(run_sync(world.io, world.bridge().get_state(key.instance_id)), "GET");
        auto encoded = directory_with_an_added_entry(*current, world.authors[0], added, base_time + 1'000'000 + added);
        ++added;
        state.ResumeTiming();
        checked(run_sync(world.io, world.bridge().update_state(key, std::move(encoded))), "UPDATE");
    }
}
BENCHMARK(BM_PublishPart_DirectoryUpdateThatAddsAnEntry)->UseRealTime()->Unit(benchmark::kMillisecond);

// publish_post and its floor taken in turns, so that both meet the same machine: the same
// load, and a node and a disk that have just written what a publication writes. The floors
// measured apart above meet a node that wrote nothing else just before: its UPDATE then
// costs less than the same UPDATE inside a publication. The time is the publication's; the
// floor (the two GETs and the UPDATE that adds an entry of the current time, as a
// publication's is) and the ratio of the two are counters.
void BM_PublishPost_BesideItsFloor(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    World& world = publishing_world();
    const auto directory = checked(contracts::global_directory_key(), "directory key");
    const auto index = world.delegate.unlocked().content_index_key;
    std::uint32_t added = 0;
    Clock::duration published{}, floor{};
    for (auto _ : state) {
        const auto publish_start = Clock::now();
        auto answer = world.request(ipc::Request::PublishPost{"A title", "A summary", "# A post\n\nSome text."});
        const auto publish_time = Clock::now() - publish_start;
        if (!answer.as_object().at("network_synced").as_bool()) state.SkipWithError("not synced");

        const auto floor_start = Clock::now();
        checked(run_sync(world.io, world.bridge().get_state(index.instance_id)), "GET");
        const auto current = checked(run_sync(world.io, world.bridge().get_state(directory.instance_id)), "GET");
        const auto gets_time = Clock::now() - floor_start;
        const auto now = std::chrono::system_clock::now().time_since_epoch();
        auto encoded = directory_with_an_added_entry(*current, world.authors[0], 10'000 + added++,
                                                     std::chrono::duration_cast<std::chrono::seconds>(now).count());
        const auto update_start = Clock::now();
        checked(run_sync(world.io, world.bridge().update_state(directory, std::move(encoded))), "UPDATE");
        const auto floor_time = gets_time + (Clock::now() - update_start);

        state.SetIterationTime(std::chrono::duration<double>(publish_time).count());
        published += publish_time;
        floor += floor_time;
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["floor_ms"] = std::chrono::duration<double, std::milli>(floor).count() / runs;
    state.counters["per_floor"] = std::chrono::duration<double>(published) / std::chrono::duration<double>(floor);
}
BENCHMARK(BM_PublishPost_BesideItsFloor)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(60);

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    register_growth("BM_LatestFeed", BM_LatestFeed, "BM_LatestFloor_ArchiveRead", BM_LatestFloor_ArchiveRead,
                    {1'000, 10'000, 100'000});
    register_growth("BM_FollowingFeed", BM_FollowingFeed, "BM_FollowingFloor_ArchiveReads",
                    BM_FollowingFloor_ArchiveReads, {0, 10'000, 100'000});
    try {
        benchmark::RunSpecifiedBenchmarks();
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "feeds_bench: %s\n", failure.what());
        return 1;
    }
    benchmark::Shutdown();
    return 0;
}
