/*
 * Keeps posts, the profile, follows, contract registrations and copies of remote records in one
 * SQLite file. Opening prepares the tables, indexes and journal mode before a store exists; after
 * that the queries and writes get the connection through `locked`. The two batch writes share
 * each_row_in_one_transaction, which reports failing rows by their index and keeps the others.
 * Caching remote posts also asks the digests of archived rows what can be skipped, and adds to
 * them only after the commit, so that they never run ahead of the table.
 */
#include "db/local_store.h"

#include "db/archived_rows.h"

#include <sqlite_db/sqlite.h>

#include <algorithm>
#include <set>
#include <utility>

namespace kestrune_delegate::db {
namespace {

using kestrune::Result;
using sqlite::optional_param;
using sqlite::Param;
using sqlite::Row;

// Each statement does nothing where its table exists, so it can run at every open. For the same
// reason a column added here does not reach the tables of existing files: it needs a step of its
// own in `open`, as post_contract_id has. The check on the profile's id keeps that table to a
// single row, which set_profile and get_profile address as id 0.
constexpr const char* schema = R"sql(
CREATE TABLE IF NOT EXISTS posts (
    post_id BLOB PRIMARY KEY,
    title TEXT NOT NULL,
    summary TEXT NOT NULL,
    markdown TEXT NOT NULL,
    published_at INTEGER NOT NULL,
    post_contract_id TEXT
);
CREATE TABLE IF NOT EXISTS contract_registry (
    role TEXT PRIMARY KEY,
    instance_id BLOB NOT NULL,
    code_hash BLOB NOT NULL
);
CREATE TABLE IF NOT EXISTS profile (
    id INTEGER PRIMARY KEY CHECK (id = 0),
    display_name TEXT NOT NULL,
    bio TEXT NOT NULL,
    avatar_bytes BLOB,
    avatar_mime TEXT,
    updated_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS followed_publishers (
    author_pubkey BLOB PRIMARY KEY,
    display_name TEXT NOT NULL,
    avatar_freenet_key TEXT,
    followed_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS cached_remote_profiles (
    author_pubkey BLOB PRIMARY KEY,
    display_name TEXT NOT NULL,
    bio TEXT NOT NULL,
    avatar_freenet_key TEXT,
    cached_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS cached_remote_posts (
    post_contract_id TEXT PRIMARY KEY,
    post_id BLOB NOT NULL,
    author_pubkey BLOB NOT NULL,
    author_display_name TEXT NOT NULL,
    title TEXT NOT NULL,
    summary TEXT NOT NULL,
    published_at INTEGER NOT NULL,
    cached_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS cached_post_payloads (
    post_contract_id TEXT PRIMARY KEY,
    markdown TEXT NOT NULL,
    cached_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS cached_avatars (
    avatar_freenet_key TEXT PRIMARY KEY,
    mime TEXT NOT NULL,
    bytes BLOB NOT NULL,
    cached_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS notified_posts (
    post_id BLOB PRIMARY KEY,
    author_pubkey BLOB NOT NULL,
    notified_at INTEGER NOT NULL
);
)sql";

// The indexes of what the lists select and order by, so that a list reads its own rows in
// order instead of every row of its table through a sort. Descending like the lists: rows of
// the same time then come in the order they were first written, as they did through the sort.
// Made at every open where missing, so that a file from before them gains them.
constexpr const char* indexes = R"sql(
CREATE INDEX IF NOT EXISTS posts_by_time ON posts (published_at DESC);
CREATE INDEX IF NOT EXISTS followed_publishers_by_time ON followed_publishers (followed_at DESC);
CREATE INDEX IF NOT EXISTS cached_remote_posts_by_time ON cached_remote_posts (published_at DESC);
CREATE INDEX IF NOT EXISTS cached_remote_posts_by_author ON cached_remote_posts (author_pubkey, published_at DESC);
)sql";

// Makes the step from a byte array or vector to a span explicit, since C++ applies at most one
// user-defined conversion by itself on the way to a Param.
Param blob(std::span<const std::uint8_t> bytes) { return bytes; }

// Drops the count of changed rows and keeps the error. An update or delete that matches no row is
// therefore a success to the callers.
Result<void> done(Result<int> changed)
{
    if (!changed) return std::move(changed).error();
    return {};
}

// Rows of a batch that share one savepoint while none of them fails. A savepoint costs about
// as much as the row it guards, so one per row would make a batch write half again as slow.
constexpr std::size_t rows_per_savepoint = 64;

// Runs `write` (a callable taking one item and the batch's statement, prepared once from
// `sql`, and yielding a Result) on each item in one transaction, where a failing item is
// rolled back alone and reported and the others are committed together. The items run in
// groups, each under a savepoint; a group in which an item fails is rolled back and its items
// run again, each under a savepoint of its own. The result is an error only when the batch as
// a whole failed (SQLite ended the transaction, or the commit failed): nothing is written
// then. No items, no transaction.
template <typename Item, typename Write>
Result<std::vector<RowFailure>> each_row_in_one_transaction(sqlite::Connection& db, std::string_view sql,
                                                            std::span<const Item> items, Write write)
{
    // Filled by the second, row by row run alone, so its entries are in ascending order of their
    // index in `items`.
    std::vector<RowFailure> failed;
    if (items.empty()) return failed;
    auto transaction = sqlite::Transaction::begin(db);
    if (!transaction) return std::move(transaction).error();
    auto statement = db.prepare(sql);
    // A return from here until the commit leaves the transaction uncommitted, so the groups
    // already run are not kept.
    if (!statement) return std::move(statement).error();
    for (std::size_t first = 0; first < items.size(); first += rows_per_savepoint) {
        // 150 items make groups starting at 0, 64 and 128, the last of 22 items.
        const auto group = items.subspan(first, std::min(rows_per_savepoint, items.size() - first));
        auto group_written = transaction->in_savepoint([&]() -> Result<void> {
            for (const Item& item : group) {
                // The first failure ends the group and its error is dropped if the rows can be run
                // again. `write` may thus be called twice for one item, so whatever it does
                // outside the database must bear repeating.
                if (auto written = write(item, *statement); !written) return std::move(written).error();
            }
            return {};
        });
        if (group_written) continue;
        // Some errors, a full disk for example, can make SQLite roll back the whole transaction by
        // itself. The earlier groups are gone then, and rows run again now would be written
        // outside any transaction.
        if (!transaction->active()) return std::move(group_written).error();  // SQLite ended it all
        // Counts in `items`, not within the group, so that the reported index is the caller's. If
        // item 70 alone fails, items 64 to 127 are run again one by one, 70 is reported, and items
        // 0 to 63 are not touched.
        for (std::size_t row = first; row < first + group.size(); ++row) {
            auto written = transaction->in_savepoint([&] { return write(items[row], *statement); });
            if (written) continue;
            if (!transaction->active()) return std::move(written).error();
            failed.push_back({row, std::move(written).error()});
        }
    }
    // A failed commit replaces the list of row failures with one error, since no row of the batch
    // was kept.
    if (auto committed = transaction->commit(); !committed) return std::move(committed).error();
    return failed;
}

}  // namespace

// The digests start empty at every open. The first sighting of a post afterwards goes to SQLite
// even if the row is stored unchanged, and is known from then on.
LocalStore::LocalStore(sqlite::Connection connection)
    : m_connection(std::make_unique<sqlite::Connection>(std::move(connection))),
      m_archived_posts(std::make_unique<ArchivedRows>(archived_rows_kept))
{
}

// Defined here, where ArchivedRows is a complete type, as deleting it through its unique_ptr
// requires.
LocalStore::~LocalStore() = default;

// The steps run in an order that matters: the tables must exist before the column is probed and
// the indexes are made. Each step can be repeated on a file that already has its result, so an
// open that failed halfway can simply be tried again.
Result<std::shared_ptr<LocalStore>> LocalStore::open(const std::filesystem::path& path)
{
    auto connection = sqlite::Connection::open(path);
    if (!connection) return std::move(connection).error();
    if (auto created = connection->execute_batch(schema); !created) return std::move(created).error();
    // Tables from before post_contract_id existed get it; their rows read it as absent.
    if (!connection->check_prepares("SELECT post_contract_id FROM posts LIMIT 1")) {
        // Reached only by files whose posts table is older than the column; in a new file the
        // schema has just made it and the probe prepares.
        auto added = connection->run("ALTER TABLE posts ADD COLUMN post_contract_id TEXT");
        if (!added) return std::move(added).error();
    }
    if (auto indexed = connection->execute_batch(indexes); !indexed) return std::move(indexed).error();
    // Commits append to a write-ahead log and wait for the disk once, where a rollback journal
    // is created, written, synced twice with its directory and the file, and deleted again:
    // about four times the cost of every write, a publication's two above all. Still synced
    // at every commit (synchronous stays FULL); the mode stays with the file.
    if (auto logged = connection->execute_batch("PRAGMA journal_mode=WAL"); !logged) return std::move(logged).error();
    return std::shared_ptr<LocalStore>(new LocalStore(std::move(*connection)));
}

// Reads by position, so both lists that use it must select post_id, author_pubkey,
// author_display_name, title, summary, post_contract_id and published_at in just this order. It
// differs from the order of the table's columns and of the insert.
CachedRemotePost LocalStore::row_to_cached_remote_post(Row& row)
{
    return {row.fixed_or_zeros<16>(0),
            row.fixed_or_zeros<32>(1),
            row.text(2),
            row.text(3),
            row.text(4),
            row.text(5),
            row.integer(6)};
}

// Newest first, and without the markdown, which get_post reads for a single post.
Result<std::vector<PostSummary>> LocalStore::list_posts()
{
    return locked([](sqlite::Connection& db) {
        return db.query_list(
            "SELECT post_id, title, summary, published_at, post_contract_id FROM posts ORDER BY published_at DESC", {},
            [](Row& row) {
                return PostSummary{row.fixed_or_zeros<16>(0), row.text(1), row.text(2), row.integer(3),
                                   row.optional_text(4)};
            });
    });
}

// Empty when there is no such post. A post that is there may still lack its contract id, which
// insert_post leaves unset.
Result<std::optional<PostRow>> LocalStore::get_post(const PostId& post_id)
{
    return locked([&](sqlite::Connection& db) {
        return db.query_optional("SELECT title, markdown, post_contract_id FROM posts WHERE post_id = ?1",
                                 {blob(post_id)}, [](Row& row) {
                                     return PostRow{row.text(0), row.text(1), row.optional_text(2)};
                                 });
    });
}

// A plain insert, unlike the upserts below: a post id already stored violates the primary key and
// comes back as an error, and the stored post stays as it was. The contract id is not among the
// columns and reads as absent until set_post_contract_id fills it.
Result<void> LocalStore::insert_post(const PostId& post_id, std::string_view title, std::string_view summary,
                                     std::string_view markdown, std::int64_t published_at)
{
    return locked([&](sqlite::Connection& db) {
        return done(
            db.run("INSERT INTO posts (post_id, title, summary, markdown, published_at) "
                   "VALUES (?1, ?2, ?3, ?4, ?5)",
                   {blob(post_id), title, summary, markdown, published_at}));
    });
}

// Must follow insert_post for the same id: on an id not stored the update matches no row, and this
// still reports success.
Result<void> LocalStore::set_post_contract_id(const PostId& post_id, std::string_view post_contract_id)
{
    return locked([&](sqlite::Connection& db) {
        return done(
            db.run("UPDATE posts SET post_contract_id = ?1 WHERE post_id = ?2", {post_contract_id, blob(post_id)}));
    });
}

// Empty until set_profile has run once on this file.
Result<std::optional<ProfileRow>> LocalStore::get_profile()
{
    return locked([](sqlite::Connection& db) {
        return db.query_optional(
            "SELECT display_name, bio, avatar_bytes, avatar_mime, updated_at FROM profile WHERE id = 0", {},
            [](Row& row) {
                return ProfileRow{row.text(0), row.text(1), row.optional_bytes(2), row.optional_text(3),
                                  row.integer(4)};
            });
    });
}

// Replaces every value of the single row. An absent avatar overwrites a stored one, so a caller
// changing only the name or bio must pass the current avatar along.
Result<void> LocalStore::set_profile(std::string_view display_name, std::string_view bio,
                                     const std::optional<Bytes>& avatar_bytes,
                                     const std::optional<std::string>& avatar_mime, std::int64_t updated_at)
{
    return locked([&](sqlite::Connection& db) {
        return done(
            db.run("INSERT INTO profile (id, display_name, bio, avatar_bytes, avatar_mime, updated_at) "
                   "VALUES (0, ?1, ?2, ?3, ?4, ?5) "
                   "ON CONFLICT(id) DO UPDATE SET display_name = excluded.display_name, "
                   "bio = excluded.bio, avatar_bytes = excluded.avatar_bytes, "
                   "avatar_mime = excluded.avatar_mime, updated_at = excluded.updated_at",
                   {display_name, bio, optional_param(avatar_bytes), optional_param(avatar_mime), updated_at}));
    });
}

// Following a publisher again replaces the name and avatar key, even with an absent one, and
// renews followed_at, which moves the publisher up in list_followed_publishers.
Result<void> LocalStore::follow_publisher(const PublicKey& author_pubkey, std::string_view display_name,
                                          const std::optional<std::string>& avatar_freenet_key,
                                          std::int64_t followed_at)
{
    return locked([&](sqlite::Connection& db) {
        return done(
            db.run("INSERT INTO followed_publishers (author_pubkey, display_name, avatar_freenet_key, "
                   "followed_at) VALUES (?1, ?2, ?3, ?4) "
                   "ON CONFLICT(author_pubkey) DO UPDATE SET display_name = excluded.display_name, "
                   "avatar_freenet_key = excluded.avatar_freenet_key, followed_at = excluded.followed_at",
                   {blob(author_pubkey), display_name, optional_param(avatar_freenet_key), followed_at}));
    });
}

// Removes the follow alone: the publisher's cached profile, posts and notification records stay. A
// key that is not followed is no error.
Result<void> LocalStore::unfollow_publisher(const PublicKey& author_pubkey)
{
    return locked([&](sqlite::Connection& db) {
        return done(db.run("DELETE FROM followed_publishers WHERE author_pubkey = ?1", {blob(author_pubkey)}));
    });
}

Result<std::vector<FollowedPublisherRow>> LocalStore::list_followed_publishers()
{
    return locked([](sqlite::Connection& db) {
        return db.query_list(
            "SELECT author_pubkey, display_name, avatar_freenet_key, followed_at "
            "FROM followed_publishers ORDER BY followed_at DESC",
            {}, [](Row& row) {
                return FollowedPublisherRow{row.fixed_or_zeros<32>(0), row.text(1), row.optional_text(2),
                                            row.integer(3)};
            });
    });
}

// Posts whose digest is known cost no SQL, and a batch of nothing but such posts opens no
// transaction. The failures returned carry indexes into `posts`, whatever was skipped.
Result<std::vector<RowFailure>> LocalStore::cache_remote_posts(std::span<const CachedRemotePost> posts,
                                                               std::int64_t cached_at)
{
    return locked([&](sqlite::Connection& db) -> Result<std::vector<RowFailure>> {
        // The posts to write: those not known stored with the same values, and beside them
        // every other post of a post contract id that one of them has, since a row's last
        // values then depend on their order and on which of them fail.
        std::vector<ArchivedRows::Digest> digests;
        digests.reserve(posts.size());
        std::vector<bool> known(posts.size(), false);
        // Views into `posts`, which outlives the set, so no id is copied.
        std::set<std::string_view> unknown_ids;
        // A first pass over the whole batch, because the second must know of unknown posts that
        // come later. Say v1 of a row is stored and known, and the batch holds v2 and then v1
        // under the same contract id. Only v2 is unknown, but writing it alone would leave v2 in
        // the table although v1 came last; with the id in unknown_ids both are written, in order.
        for (std::size_t i = 0; i < posts.size(); ++i) {
            digests.push_back(ArchivedRows::digest_of(posts[i]));
            known[i] = m_archived_posts->holds(posts[i].post_contract_id, digests[i]);
            if (!known[i]) unknown_ids.insert(posts[i].post_contract_id);
        }
        std::vector<std::size_t> pending;
        for (std::size_t i = 0; i < posts.size(); ++i) {
            if (!known[i] || unknown_ids.contains(posts[i].post_contract_id)) pending.push_back(i);
        }
        // The items are indexes into `posts`, so a skipped post needs no copying. The WHERE of the
        // upsert leaves a row with equal values untouched, cached_at included, so that column
        // tells when the values last changed, not when they were last seen. It leaves out
        // post_contract_id, which is equal wherever the conflict arises. A column added to the
        // table belongs in the update, in this WHERE and in digest_of, or a change in it alone
        // goes unnoticed.
        auto written = each_row_in_one_transaction(
            db,
            "INSERT INTO cached_remote_posts (post_contract_id, post_id, author_pubkey, author_display_name, "
            "title, summary, published_at, cached_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8) "
            "ON CONFLICT(post_contract_id) DO UPDATE SET post_id = excluded.post_id, "
            "author_pubkey = excluded.author_pubkey, author_display_name = excluded.author_display_name, "
            "title = excluded.title, summary = excluded.summary, published_at = excluded.published_at, "
            "cached_at = excluded.cached_at "
            "WHERE post_id IS NOT excluded.post_id OR author_pubkey IS NOT excluded.author_pubkey "
            "OR author_display_name IS NOT excluded.author_display_name OR title IS NOT excluded.title "
            "OR summary IS NOT excluded.summary OR published_at IS NOT excluded.published_at",
            std::span<const std::size_t>(pending), [&](std::size_t i, sqlite::Statement& upsert) {
                const CachedRemotePost& post = posts[i];
                return upsert.run({std::string_view(post.post_contract_id), blob(post.post_id),
                                   blob(post.author_pubkey), std::string_view(post.author_display_name),
                                   std::string_view(post.title), std::string_view(post.summary), post.published_at,
                                   cached_at});
            });
        // Returns before any digest is added: the table is as before the batch, and the digests
        // held still describe it.
        if (!written) return std::move(written).error();
        // Committed: every pending post that did not fail is now stored with its values, the
        // last of a post contract id met twice holding.
        std::vector<bool> failed(pending.size(), false);
        // Two kinds of index meet here. With pending posts 2, 5 and 6, a failure of row 1 marks
        // failed[1] and is reported as post 5. The mark must come first, since the next line
        // overwrites the index it needs.
        for (RowFailure& failure : *written) {
            failed[failure.row] = true;
            failure.row = pending[failure.row];
        }
        // In batch order, as the rows were written. If a later post of the same contract id
        // failed, the digest of the earlier one stays, which is what the table holds; if all of
        // them failed, the digest from before the batch still fits.
        for (std::size_t k = 0; k < pending.size(); ++k) {
            if (!failed[k]) m_archived_posts->hold(posts[pending[k]].post_contract_id, digests[pending[k]]);
        }
        return written;
    });
}

// Reads the posts of all authors, followed or not; nothing here filters by the follows.
Result<std::vector<CachedRemotePost>> LocalStore::list_cached_remote_posts()
{
    return locked([](sqlite::Connection& db) {
        return db.query_list(
            "SELECT post_id, author_pubkey, author_display_name, title, summary, "
            "post_contract_id, published_at FROM cached_remote_posts ORDER BY published_at DESC",
            {}, row_to_cached_remote_post);
    });
}

// The index on author and time serves both the selection and the order, so only this author's rows
// are read, newest first.
Result<std::vector<CachedRemotePost>> LocalStore::list_cached_remote_posts_by_author(const PublicKey& author_pubkey)
{
    return locked([&](sqlite::Connection& db) {
        return db.query_list(
            "SELECT post_id, author_pubkey, author_display_name, title, summary, "
            "post_contract_id, published_at FROM cached_remote_posts WHERE author_pubkey = ?1 "
            "ORDER BY published_at DESC",
            {blob(author_pubkey)}, row_to_cached_remote_post);
    });
}

// Writes only when a value differs, so cached_at keeps the time of the last change. The comparison
// is IS NOT because the avatar key may be NULL: with <> a change between no avatar and some avatar
// would compare as NULL, and the row would not be updated.
Result<void> LocalStore::cache_remote_profile(const PublicKey& author_pubkey, std::string_view display_name,
                                              std::string_view bio,
                                              const std::optional<std::string>& avatar_freenet_key,
                                              std::int64_t cached_at)
{
    return locked([&](sqlite::Connection& db) {
        return done(
            db.run("INSERT INTO cached_remote_profiles (author_pubkey, display_name, bio, "
                   "avatar_freenet_key, cached_at) VALUES (?1, ?2, ?3, ?4, ?5) "
                   "ON CONFLICT(author_pubkey) DO UPDATE SET display_name = excluded.display_name, "
                   "bio = excluded.bio, avatar_freenet_key = excluded.avatar_freenet_key, "
                   "cached_at = excluded.cached_at "
                   "WHERE display_name IS NOT excluded.display_name OR bio IS NOT excluded.bio "
                   "OR avatar_freenet_key IS NOT excluded.avatar_freenet_key",
                   {blob(author_pubkey), display_name, bio, optional_param(avatar_freenet_key), cached_at}));
    });
}

// Two levels of absence: an empty result means no profile of this author is cached, while a cached
// profile without an avatar comes back with an empty avatar key.
Result<std::optional<CachedRemoteProfile>> LocalStore::get_cached_remote_profile(const PublicKey& author_pubkey)
{
    return locked([&](sqlite::Connection& db) {
        return db.query_optional(
            "SELECT display_name, bio, avatar_freenet_key FROM cached_remote_profiles WHERE author_pubkey = ?1",
            {blob(author_pubkey)}, [](Row& row) {
                return CachedRemoteProfile{row.text(0), row.text(1), row.optional_text(2)};
            });
    });
}

// The result has one place per author, in the order asked, and an author named twice gets the key
// at both. An empty place means either no cached profile or one without an avatar; the two cannot
// be told apart here.
Result<std::vector<std::optional<std::string>>> LocalStore::get_cached_remote_avatar_keys(
    std::span<const PublicKey> authors)
{
    return locked([&](sqlite::Connection& db) -> Result<std::vector<std::optional<std::string>>> {
        std::vector<std::optional<std::string>> avatar_keys(authors.size());
        // The recursion yields offset 0 before it tests any length, so an empty BLOB would still
        // be asked about one key.
        if (authors.empty()) return avatar_keys;
        // The keys go in as one BLOB of 32 bytes each, which the statement walks key by key
        // (`at` is each one's offset), looking each up by the table's key: one statement for
        // any number of authors. CROSS JOIN keeps that order of the loops, whatever the
        // planner would guess.
        Bytes keys;
        // The statement below has this size written out as 32; the two must stay equal, or the
        // offsets fall between the keys.
        keys.reserve(authors.size() * sizeof(PublicKey));
        for (const PublicKey& author : authors) keys.insert(keys.end(), author.begin(), author.end());
        // Two authors make a BLOB of 64 bytes: the offsets are 0 and 32, and 64 < 64 ends the
        // recursion. The 1 is added because substr counts bytes from 1. Authors without a cached
        // profile yield no row.
        auto found = db.query_list(
            "WITH RECURSIVE asked(at) AS (SELECT 0 UNION ALL SELECT at + 32 FROM asked WHERE at + 32 < length(?1)) "
            "SELECT asked.at, avatar_freenet_key FROM asked "
            "CROSS JOIN cached_remote_profiles ON author_pubkey = substr(?1, asked.at + 1, 32)",
            {blob(keys)}, [](Row& row) { return std::pair(row.integer(0), row.optional_text(1)); });
        if (!found) return std::move(found).error();
        // Turns an offset back into the author's place: 32 / 32 is 1, the second. Places with no
        // row keep the empty value they were made with.
        for (auto& [at, avatar_key] : *found)
            avatar_keys[static_cast<std::size_t>(at) / sizeof(PublicKey)] = std::move(avatar_key);
        return avatar_keys;
    });
}

// Text equal to what is stored writes nothing and leaves cached_at as it is.
Result<void> LocalStore::cache_post_payload(std::string_view post_contract_id, std::string_view markdown,
                                            std::int64_t cached_at)
{
    return locked([&](sqlite::Connection& db) {
        return done(
            db.run("INSERT INTO cached_post_payloads (post_contract_id, markdown, cached_at) "
                   "VALUES (?1, ?2, ?3) ON CONFLICT(post_contract_id) DO UPDATE SET "
                   "markdown = excluded.markdown, cached_at = excluded.cached_at "
                   "WHERE markdown IS NOT excluded.markdown",
                   {post_contract_id, markdown, cached_at}));
    });
}

// Empty only when no payload is cached under this id; a payload of no text comes back as an empty
// string.
Result<std::optional<std::string>> LocalStore::get_cached_post_payload(std::string_view post_contract_id)
{
    return locked([&](sqlite::Connection& db) {
        return db.query_optional("SELECT markdown FROM cached_post_payloads WHERE post_contract_id = ?1",
                                 {post_contract_id}, [](Row& row) { return row.text(0); });
    });
}

// The type and the bytes are compared with the stored ones inside SQLite, so caching the same
// avatar again does not rewrite its BLOB.
Result<void> LocalStore::cache_avatar(std::string_view avatar_freenet_key, std::string_view mime,
                                      std::span<const std::uint8_t> bytes, std::int64_t cached_at)
{
    return locked([&](sqlite::Connection& db) {
        return done(
            db.run("INSERT INTO cached_avatars (avatar_freenet_key, mime, bytes, cached_at) "
                   "VALUES (?1, ?2, ?3, ?4) ON CONFLICT(avatar_freenet_key) DO UPDATE SET "
                   "mime = excluded.mime, bytes = excluded.bytes, cached_at = excluded.cached_at "
                   "WHERE mime IS NOT excluded.mime OR bytes IS NOT excluded.bytes",
                   {avatar_freenet_key, mime, blob(bytes), cached_at}));
    });
}

Result<std::optional<CachedAvatar>> LocalStore::get_cached_avatar(std::string_view avatar_freenet_key)
{
    return locked([&](sqlite::Connection& db) {
        return db.query_optional("SELECT mime, bytes FROM cached_avatars WHERE avatar_freenet_key = ?1",
                                 {avatar_freenet_key}, [](Row& row) {
                                     return CachedAvatar{row.text(0), row.bytes(1)};
                                 });
    });
}

// Decides which posts may be announced: a post is claimed by the call that first inserts its id,
// and the record stays in the file, so later calls and runs find it taken. Of two posts with the
// same id in one batch the first is claimed and the second is not, whoever their authors are.
Result<NotificationClaims> LocalStore::claim_post_notifications(std::span<const CachedRemotePost> posts,
                                                                std::int64_t notified_at)
{
    return locked([&](sqlite::Connection& db) -> Result<NotificationClaims> {
        NotificationClaims claims;
        claims.claimed.assign(posts.size(), false);
        auto written = each_row_in_one_transaction(
            db, "INSERT OR IGNORE INTO notified_posts (post_id, author_pubkey, notified_at) VALUES (?1, ?2, ?3)", posts,
            [&](const CachedRemotePost& post, sqlite::Statement& insert) {
                // An insert ignored because the id is there is no error; it changes 0 rows, and
                // that is how an earlier claim shows.
                auto changed = insert.run({blob(post.post_id), blob(post.author_pubkey), notified_at});
                // Finds the post's place from its address. This works because the helper passes
                // references to the elements of `posts` itself; a parameter taken by value would
                // break it. A second run of the row simply overwrites the mark.
                if (changed) claims.claimed[static_cast<std::size_t>(&post - posts.data())] = *changed > 0;
                return changed;
            });
        if (!written) return std::move(written).error();
        // A claim rolled back is no claim: the post is announced by a later sighting.
        for (const RowFailure& failure : *written) claims.claimed[failure.row] = false;
        // The indexes need no translation, as every post was handed to the helper, in order.
        claims.failed = std::move(*written);
        return claims;
    });
}

// Empty when nothing is registered for the role.
Result<std::optional<ContractRegistration>> LocalStore::get_contract_registration(std::string_view role)
{
    return locked([&](sqlite::Connection& db) {
        return db.query_optional("SELECT instance_id, code_hash FROM contract_registry WHERE role = ?1", {role},
                                 [](Row& row) {
                                     ContractRegistration registration;
                                     // The hashes are read with `exactly` and an error text, not
                                     // with fixed_or_zeros as ids are elsewhere, since zeros would
                                     // pass for the id of some contract.
                                     registration.instance_id = row.exactly<32>(0, "corrupt instance_id length");
                                     registration.code_hash = row.exactly<32>(1, "corrupt code_hash length");
                                     return registration;
                                 });
    });
}

// Both hashes change in one statement, so a role never pairs a new instance id with the code hash
// of the one before.
Result<void> LocalStore::set_contract_registration(std::string_view role, const Hash& instance_id,
                                                   const Hash& code_hash)
{
    return locked([&](sqlite::Connection& db) {
        return done(
            db.run("INSERT INTO contract_registry (role, instance_id, code_hash) VALUES (?1, ?2, ?3) "
                   "ON CONFLICT(role) DO UPDATE SET instance_id = excluded.instance_id, "
                   "code_hash = excluded.code_hash",
                   {role, blob(instance_id), blob(code_hash)}));
    });
}

}  // namespace kestrune_delegate::db
