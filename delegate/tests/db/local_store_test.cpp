/*
 * Exercises LocalStore against a real SQLite file, and ArchivedRows on its own. Each fixture test
 * opens the store on a file in its own temporary directory, calls it, and compares whole results.
 * A second, raw connection to the same file plants old schemas, malformed rows and triggers, and
 * reads back what was written. Triggers do two jobs: they count the statements that reach SQLite,
 * and they refuse chosen rows to provoke failures. Raw SQL run before the first open shapes the
 * file the store finds; run afterwards, it changes tables under an open store.
 */
#include "db/archived_rows.h"
#include "db/local_store.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sqlite_db/sqlite.h>

#include <filesystem>
#include <fstream>
#include <new>
#include <set>
#include <thread>

namespace kestrune_delegate::db {

// Ends an operation abnormally while it holds the store's mutex, as a fault inside the store
// would.
struct LocalStoreFaultInjection {
    // The lambda never returns normally: the declared int only gives it a result type. The
    // exception passes out through locked to the caller, which has to expect std::bad_alloc.
    static void fail_inside(LocalStore& store)
    {
        store.locked([](sqlite::Connection&) -> int { throw std::bad_alloc(); });
    }
};

namespace {

namespace fs = std::filesystem;

// Fills the whole id with one byte, so post_id(1) equals the SQL literal x'0101…01' of sixteen
// bytes that raw inserts use.
PostId post_id(std::uint8_t n)
{
    PostId id{};
    id.fill(n);
    return id;
}

// Same scheme as post_id but for the 32-byte key: pubkey(1) equals a literal of 64 hex digits made
// of repeated 01.
PublicKey pubkey(std::uint8_t n)
{
    PublicKey key{};
    key.fill(n);
    return key;
}

// A post as the notification claims see it: its id and its author.
CachedRemotePost sighted(std::uint8_t post, std::uint8_t author)
{
    // The contract id follows the post number alone, so sighted(1, 1) and sighted(1, 2) are the
    // same post under two authors. The display name, title and summary stay empty and the time is
    // 0.
    return {post_id(post), pubkey(author), "", "", "", "C" + std::to_string(post), 0};
}

using Posts = std::vector<CachedRemotePost>;

// 16 bytes of hex digits, from a small number.
std::string hex16(int n)
{
    // 32 digits and the terminating zero. The padding keeps every value at the same length:
    // hex16(255) is thirty zeros followed by ff.
    char digits[33];
    std::snprintf(digits, sizeof digits, "%032x", n);
    return digits;
}

// GoogleTest builds a new fixture object for each test, so no test sees another's file. Within one
// test path() stays the same, which lets a second store or a raw connection reach the same
// database.
class Store : public testing::Test {
protected:
    fs::path path() const { return m_dir.path() / "kestrune.sqlite"; }

    // Yields null after recording the failure, so a test asserts the pointer before using it. The
    // error text is only evaluated when the open failed, as the streamed part of a passing
    // expectation is not run.
    std::shared_ptr<LocalStore> open_store() const
    {
        auto store = LocalStore::open(path());
        EXPECT_TRUE(store) << store.error().chain_text();
        return store ? *store : nullptr;
    }

    // Runs SQL on a second, raw connection, for rows the store itself would never write;
    // yields SQLite's message, empty on success.
    std::string raw_sql_outcome(const std::string& sql) const
    {
        // Opening creates the file if it is missing, so a test can build an old database here
        // before any store exists. sqlite3_exec runs the statements in turn and stops at the first
        // that fails; closing the connection then rolls back a transaction left open.
        sqlite3* handle = nullptr;
        sqlite3_open(path().c_str(), &handle);
        char* message = nullptr;
        sqlite3_exec(handle, sql.c_str(), nullptr, nullptr, &message);
        // The message belongs to SQLite and has to be copied before it is freed. It stays null on
        // success, which gives the empty string, and freeing null does nothing.
        std::string outcome = message ? message : "";
        sqlite3_free(message);
        sqlite3_close(handle);
        return outcome;
    }

    // For setup that has to succeed: a failing statement fails the test with SQLite's message, but
    // the test runs on.
    void raw_sql(const std::string& sql) const { EXPECT_EQ(raw_sql_outcome(sql), ""); }

    // The first column of each row a query answers on a second, raw connection, as text.
    std::vector<std::string> raw_column(const std::string& sql) const
    {
        std::vector<std::string> values;
        sqlite3* handle = nullptr;
        sqlite3_open(path().c_str(), &handle);
        sqlite3_stmt* statement = nullptr;
        // If preparing fails, the statement stays null; stepping null does not answer SQLITE_ROW,
        // so the loop is skipped and the result is empty.
        EXPECT_EQ(sqlite3_prepare_v2(handle, sql.c_str(), -1, &statement, nullptr), SQLITE_OK) << sql;
        while (sqlite3_step(statement) == SQLITE_ROW) {
            // SQLite converts numbers to text here, so a count arrives as digits that callers turn
            // back with std::stoi. The column must not be NULL, since that gives a null pointer.
            // The text is copied because the next step invalidates it.
            values.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
        }
        sqlite3_finalize(statement);
        sqlite3_close(handle);
        return values;
    }

    // Ordering by the rowid of sqlite_master gives the order of creation, so the expected lists
    // can name the tables in the order the store makes them, with later foreign tables at the end.
    std::vector<std::string> table_names() const
    {
        std::vector<std::string> names;
        sqlite3* handle = nullptr;
        sqlite3_open(path().c_str(), &handle);
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(handle, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY rowid", -1, &statement,
                           nullptr);
        while (sqlite3_step(statement) == SQLITE_ROW) {
            names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
        }
        sqlite3_finalize(statement);
        sqlite3_close(handle);
        return names;
    }

    // Lives as long as the fixture, while the stores are locals of the test bodies, so their
    // pointers are gone before the directory object is destroyed.
    testing_support::TempDir m_dir{"db"};
};

// Opens the same file twice. The first open has to create the tables, the second has to accept
// them as they stand, including a table and a column the store knows nothing of.
TEST_F(Store, OpenCreatesTheNineTablesOnceAndKeepsForeignOnes)
{
    const std::vector<std::string> nine = {"posts",
                                           "contract_registry",
                                           "profile",
                                           "followed_publishers",
                                           "cached_remote_profiles",
                                           "cached_remote_posts",
                                           "cached_post_payloads",
                                           "cached_avatars",
                                           "notified_posts"};
    {
        // The block drops this pointer before the tables are inspected, so the later open starts
        // from a file that already has its tables and one post.
        auto store = open_store();
        ASSERT_TRUE(store);
        ASSERT_TRUE(store->insert_post(post_id(1), "t", "s", "m", 5));
    }
    EXPECT_EQ(table_names(), nine);

    // The added column comes last in posts. Listing the one stored post afterwards shows that the
    // store copes with more columns than it made itself.
    raw_sql("CREATE TABLE extra (x); ALTER TABLE posts ADD COLUMN mine TEXT;");
    auto store = open_store();
    ASSERT_TRUE(store);
    auto expected = nine;
    expected.push_back("extra");
    EXPECT_EQ(table_names(), expected);
    EXPECT_EQ(store->list_posts()->size(), 1u);
}

// Opens a file whose posts table has five columns and no post_contract_id. The store has to add
// the column without losing the row already there.
TEST_F(Store, OldPostsTableGainsTheContractIdColumn)
{
    // Runs before the store is opened, so this statement creates the file. The literal holds
    // sixteen bytes of 01, the id that post_id(1) looks up below.
    raw_sql(
        "CREATE TABLE posts (post_id BLOB PRIMARY KEY, title TEXT NOT NULL, summary TEXT NOT NULL, "
        "markdown TEXT NOT NULL, published_at INTEGER NOT NULL);"
        "INSERT INTO posts VALUES (x'01010101010101010101010101010101', 'old', 's', 'm', 3);");
    auto store = open_store();
    ASSERT_TRUE(store);
    auto post = store->get_post(post_id(1));
    ASSERT_TRUE(post);
    ASSERT_TRUE(post->has_value());
    EXPECT_EQ((*post)->title, "old");
    // A column added to existing rows reads as NULL in them, which the store reports as an absent
    // value and not as an empty string.
    EXPECT_EQ((*post)->post_contract_id, std::nullopt);
    ASSERT_TRUE(store->set_post_contract_id(post_id(1), "contract"));
    EXPECT_EQ((*store->get_post(post_id(1)))->post_contract_id, "contract");
}

// The nine tables as the store made them before it had indexes.
constexpr const char* schema_without_indexes = R"sql(
CREATE TABLE posts (post_id BLOB PRIMARY KEY, title TEXT NOT NULL, summary TEXT NOT NULL, markdown TEXT NOT NULL,
    published_at INTEGER NOT NULL, post_contract_id TEXT);
CREATE TABLE contract_registry (role TEXT PRIMARY KEY, instance_id BLOB NOT NULL, code_hash BLOB NOT NULL);
CREATE TABLE profile (id INTEGER PRIMARY KEY CHECK (id = 0), display_name TEXT NOT NULL, bio TEXT NOT NULL,
    avatar_bytes BLOB, avatar_mime TEXT, updated_at INTEGER NOT NULL);
CREATE TABLE followed_publishers (author_pubkey BLOB PRIMARY KEY, display_name TEXT NOT NULL, avatar_freenet_key TEXT,
    followed_at INTEGER NOT NULL);
CREATE TABLE cached_remote_profiles (author_pubkey BLOB PRIMARY KEY, display_name TEXT NOT NULL, bio TEXT NOT NULL,
    avatar_freenet_key TEXT, cached_at INTEGER NOT NULL);
CREATE TABLE cached_remote_posts (post_contract_id TEXT PRIMARY KEY, post_id BLOB NOT NULL,
    author_pubkey BLOB NOT NULL, author_display_name TEXT NOT NULL, title TEXT NOT NULL, summary TEXT NOT NULL,
    published_at INTEGER NOT NULL, cached_at INTEGER NOT NULL);
CREATE TABLE cached_post_payloads (post_contract_id TEXT PRIMARY KEY, markdown TEXT NOT NULL,
    cached_at INTEGER NOT NULL);
CREATE TABLE cached_avatars (avatar_freenet_key TEXT PRIMARY KEY, mime TEXT NOT NULL, bytes BLOB NOT NULL,
    cached_at INTEGER NOT NULL);
CREATE TABLE notified_posts (post_id BLOB PRIMARY KEY, author_pubkey BLOB NOT NULL, notified_at INTEGER NOT NULL);
)sql";

// A file from before the indexes, with many rows of equal times, written in no order of their
// keys: the store that opens it adds the indexes, and its lists answer row for row what the
// same statements answered on that file through a sort.
TEST_F(Store, AFileFromBeforeTheIndexesGainsThemAndListsTheSameRows)
{
    // Has to come before open_store: the reference answers below must be read while the file has
    // no indexes of the store's making.
    raw_sql(schema_without_indexes);
    std::string rows = "BEGIN;";
    for (int i = 0; i < 3000; ++i) {
        // 3001 is prime and does not divide 7919, so the 3000 values of i give 3000 different
        // keys: 0, 1917, 833 and so on. A repeated key would break the primary key; keys in rising
        // order would hide a list that sorts by key instead of insertion order.
        const int scrambled = (i * 7919) % 3001;
        // 62 zeros and two digits make a 32-byte key whose last byte is 1, 2 or 3, so each author
        // gets 1000 of the 3000 posts.
        const std::string author = "x'" + std::string(62, '0') + (i % 3 == 0 ? "01" : i % 3 == 1 ? "02" : "03") + "'";
        // The time is i % 7, so over 400 rows share each value. Most of the order under test is
        // therefore the order among equal times.
        rows += "INSERT INTO cached_remote_posts VALUES ('C" + std::to_string(scrambled) + "', x'" +
                std::string(32, 'a') + "', " + author + ", 'name', 'title " + std::to_string(i) + "', 's', " +
                std::to_string(i % 7) + ", 1);";
        // The first 300 rounds also fill the two smaller tables, with five different times for
        // posts and four for follows. The follower key joins two 16-byte halves to reach 32 bytes.
        if (i < 300) {
            rows += "INSERT INTO posts VALUES (x'" + hex16(scrambled) + "', 't" + std::to_string(i) + "', 's', 'm', " +
                    std::to_string(i % 5) + ", NULL);";
            rows += "INSERT INTO followed_publishers VALUES (x'" + hex16(scrambled) + hex16(i) + "', 'p" +
                    std::to_string(i) + "', NULL, " + std::to_string(i % 4) + ");";
        }
    }
    // BEGIN and COMMIT put all the inserts into one transaction; otherwise SQLite would commit
    // each of the 3600 separately, which is far slower.
    raw_sql(rows + "COMMIT;");
    // These statements name no tie-breaker, so SQL leaves the order of equal times open and it
    // depends on the plan. That is why the answers are recorded first and compared later, rather
    // than computed in the test.
    const std::string all_posts = "SELECT post_contract_id FROM cached_remote_posts ORDER BY published_at DESC";
    const std::string by_author = "SELECT post_contract_id FROM cached_remote_posts WHERE author_pubkey = x'" +
                                  std::string(62, '0') + "02' ORDER BY published_at DESC";
    const std::string own_posts = "SELECT title FROM posts ORDER BY published_at DESC";
    const std::string follows = "SELECT display_name FROM followed_publishers ORDER BY followed_at DESC";
    const auto all_before = raw_column(all_posts), by_author_before = raw_column(by_author);
    const auto own_before = raw_column(own_posts), follows_before = raw_column(follows);
    // Guards the comparisons below: two empty lists would also be equal.
    ASSERT_EQ(all_before.size(), 3000u);
    ASSERT_EQ(by_author_before.size(), 1000u);

    auto store = open_store();
    ASSERT_TRUE(store);
    // The filter drops the automatic indexes SQLite makes for primary keys, whose names start with
    // sqlite_. The extra parentheses around the expected vector are needed because the commas
    // within its braces would otherwise split the macro's arguments.
    EXPECT_EQ(
        raw_column("SELECT name FROM sqlite_master WHERE type = 'index' AND name NOT LIKE 'sqlite_%' ORDER BY name"),
        (std::vector<std::string>{"cached_remote_posts_by_author", "cached_remote_posts_by_time",
                                  "followed_publishers_by_time", "posts_by_time"}));
    const auto ids_of = [](const std::vector<CachedRemotePost>& posts) {
        std::vector<std::string> ids;
        for (const auto& post : posts) ids.push_back(post.post_contract_id);
        return ids;
    };
    EXPECT_EQ(ids_of(*store->list_cached_remote_posts()), all_before);
    // 31 zero bytes and a 2, the same key as the literal in by_author.
    PublicKey second{};
    second[31] = 2;
    EXPECT_EQ(ids_of(*store->list_cached_remote_posts_by_author(second)), by_author_before);
    std::vector<std::string> own, followed;
    // The results are named so that they outlive the loops. Before C++23, ranging over a
    // dereferenced temporary can leave the loop reading a list already destroyed.
    const auto own_posts_read = store->list_posts();
    const auto follows_read = store->list_followed_publishers();
    for (const auto& post : *own_posts_read) own.push_back(post.title);
    for (const auto& follow : *follows_read) followed.push_back(follow.display_name);
    EXPECT_EQ(own, own_before);
    EXPECT_EQ(followed, follows_before);
    // The first column of a plan row is only a number; what counts here is how many rows the plan
    // has.
    for (const auto& sql : {all_posts, by_author, own_posts, follows}) {
        // One step, reading the index; a sort would be a second.
        EXPECT_EQ(raw_column("EXPLAIN QUERY PLAN " + sql).size(), 1u) << sql;
    }
}

// Covers two ways an open can fail, each reported as an error value carrying SQLite's own message
// instead of an exception.
TEST_F(Store, OpenFailsOnAFileThatIsNoDatabaseAndOnAMissingDirectory)
{
    {
        // The block closes the stream, which flushes the bytes to disk before the store reads
        // them. 4096 letters x lack the header SQLite looks for.
        std::ofstream out(path());
        out << std::string(4096, 'x');
    }
    auto not_a_database = LocalStore::open(path());
    ASSERT_FALSE(not_a_database);
    EXPECT_EQ(not_a_database.error().message(), "file is not a database");
    EXPECT_TRUE(not_a_database.error().causes().empty());

    // SQLite creates a missing file but not a missing directory, so the absent parent makes the
    // open fail.
    auto missing = LocalStore::open(m_dir.path() / "absent" / "kestrune.sqlite");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "unable to open database file");
}

// Inserting an own post is not an upsert: a second insert with the same id is refused and the
// first version stays, unlike the cached remote posts, which are replaced.
TEST_F(Store, OwnPostsAreListedNewestFirstAndKeepTheirFirstVersion)
{
    auto store = open_store();
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->insert_post(post_id(1), "first", "", "", 10));
    ASSERT_TRUE(store->insert_post(post_id(2), "second", "sum", "# body", 20));
    auto duplicate = store->insert_post(post_id(1), "replaced?", "", "", 30);
    ASSERT_FALSE(duplicate);
    EXPECT_EQ(duplicate.error().message(), "UNIQUE constraint failed: posts.post_id");

    ASSERT_TRUE(store->set_post_contract_id(post_id(2), "C2"));
    ASSERT_TRUE(store->set_post_contract_id(post_id(9), "nobody"));  // no row: succeeds, changes nothing
    auto posts = store->list_posts();
    ASSERT_TRUE(posts);
    // The post of time 20 comes before that of time 10, and the refused duplicate has left neither
    // its title nor its time of 30. The post that was never given a contract id reads as absent.
    EXPECT_EQ(*posts, (std::vector<PostSummary>{{post_id(2), "second", "sum", 20, "C2"},
                                                {post_id(1), "first", "", 10, std::nullopt}}));
    // The first star unwraps the result, the second the optional row. With a single star, as on
    // the next line, the optional itself is compared, so a missing row is a success without a
    // value and not an error.
    EXPECT_EQ(**store->get_post(post_id(2)), (PostRow{"second", "# body", "C2"}));
    EXPECT_EQ(*store->get_post(post_id(3)), std::nullopt);
}

// The table can hold only the row with id 0, so each set_profile overwrites all of its fields.
// Nothing is merged from the profile before.
TEST_F(Store, ProfileIsOneRowReplacedWhole)
{
    auto store = open_store();
    ASSERT_TRUE(store);
    EXPECT_EQ(*store->get_profile(), std::nullopt);
    ASSERT_TRUE(store->set_profile("Name", "Bio", Bytes{1, 2, 3}, std::string("image/png"), 5));
    EXPECT_EQ(**store->get_profile(), (ProfileRow{"Name", "Bio", Bytes{1, 2, 3}, "image/png", 5}));
    // An empty avatar stays an empty BLOB; an absent one clears the stored one.
    ASSERT_TRUE(store->set_profile("", "", Bytes{}, std::string(""), 6));
    EXPECT_EQ(**store->get_profile(), (ProfileRow{"", "", Bytes{}, "", 6}));
    ASSERT_TRUE(store->set_profile("N", "B", std::nullopt, std::nullopt, 7));
    EXPECT_EQ(**store->get_profile(), (ProfileRow{"N", "B", std::nullopt, std::nullopt, 7}));

    // Only a raw connection can try a second row. The constraint refuses id 1 and the stored
    // profile stays readable.
    EXPECT_EQ(raw_sql_outcome("INSERT INTO profile VALUES (1, 'x', 'y', NULL, NULL, 1)"),
              "CHECK constraint failed: id = 0");
    EXPECT_EQ((*store->get_profile())->display_name, "N");
}

// Following a key again replaces its name, avatar and time: publisher 1 moves from time 10 to 30
// and so ahead of publisher 2 at 20. Unfollowing a key that is not followed, such as 7, succeeds
// and removes nothing.
TEST_F(Store, FollowingReplacesAndUnfollowingDeletes)
{
    auto store = open_store();
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->follow_publisher(pubkey(1), "one", std::nullopt, 10));
    ASSERT_TRUE(store->follow_publisher(pubkey(2), "two", std::string("avatar"), 20));
    ASSERT_TRUE(store->follow_publisher(pubkey(1), "one again", std::string("a1"), 30));
    EXPECT_EQ(
        *store->list_followed_publishers(),
        (std::vector<FollowedPublisherRow>{{pubkey(1), "one again", "a1", 30}, {pubkey(2), "two", "avatar", 20}}));
    ASSERT_TRUE(store->unfollow_publisher(pubkey(1)));
    ASSERT_TRUE(store->unfollow_publisher(pubkey(7)));
    EXPECT_EQ(store->list_followed_publishers()->size(), 1u);
}

// Runs each archive table through a write, a second write under the same key and a read, and
// checks that an unknown key reads as an absent value.
TEST_F(Store, ArchiveUpsertsAndReadsBack)
{
    auto store = open_store();
    ASSERT_TRUE(store);
    const CachedRemotePost a{post_id(1), pubkey(1), "Alice", "A", "sa", "CA", 100};
    const CachedRemotePost b{post_id(2), pubkey(2), "Bob", "B", "sb", "CB", 200};
    ASSERT_TRUE(store->cache_remote_posts(Posts{a, b}, 1));
    // Keeps the contract id CA, the key of the archive, so this replaces the first row. The new
    // time of 300 also moves it ahead of b at 200. The empty batch that follows has to succeed
    // without touching either.
    auto a2 = a;
    a2.title = "A edited";
    a2.published_at = 300;
    ASSERT_TRUE(store->cache_remote_posts(Posts{a2}, 2));
    ASSERT_TRUE(store->cache_remote_posts(Posts{}, 3));
    EXPECT_EQ(*store->list_cached_remote_posts(), (std::vector<CachedRemotePost>{a2, b}));
    EXPECT_EQ(*store->list_cached_remote_posts_by_author(pubkey(2)), std::vector<CachedRemotePost>{b});
    EXPECT_TRUE(store->list_cached_remote_posts_by_author(pubkey(3))->empty());

    ASSERT_TRUE(store->cache_remote_profile(pubkey(1), "Alice", "bio", std::nullopt, 1));
    ASSERT_TRUE(store->cache_remote_profile(pubkey(1), "Alice B", "bio 2", std::string("av"), 2));
    EXPECT_EQ(**store->get_cached_remote_profile(pubkey(1)), (CachedRemoteProfile{"Alice B", "bio 2", "av"}));
    EXPECT_EQ(*store->get_cached_remote_profile(pubkey(2)), std::nullopt);

    ASSERT_TRUE(store->cache_post_payload("CA", "# one", 1));
    ASSERT_TRUE(store->cache_post_payload("CA", "# two", 2));
    EXPECT_EQ(**store->get_cached_post_payload("CA"), "# two");
    EXPECT_EQ(*store->get_cached_post_payload("CB"), std::nullopt);

    const Bytes png = {0x89, 'P', 'N', 'G'};
    ASSERT_TRUE(store->cache_avatar("AV", "image/png", png, 1));
    EXPECT_EQ(**store->get_cached_avatar("AV"), (CachedAvatar{"image/png", png}));
    // Empty bytes are a value of their own: they replace the stored picture, and the avatar reads
    // back as present with no content.
    ASSERT_TRUE(store->cache_avatar("AV", "image/gif", Bytes{}, 2));
    EXPECT_EQ(**store->get_cached_avatar("AV"), (CachedAvatar{"image/gif", Bytes{}}));
}

// The avatar keys of several authors' archived profiles read together: in the order asked,
// absent for a profile that names none and for an author without one, however many are asked
// for; a row that breaks the value rules fails the whole read, which leaves nothing open.
TEST_F(Store, AvatarKeysOfManyAuthorsAreReadTogether)
{
    auto store = open_store();
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->cache_remote_profile(pubkey(1), "Alice", "bio", std::string("AvatarA"), 1));
    ASSERT_TRUE(store->cache_remote_profile(pubkey(2), "Bob", "", std::nullopt, 1));
    ASSERT_TRUE(store->cache_remote_profile(pubkey(4), "Dan", "", std::string("AvatarD"), 1));
    // Mixes the cases on purpose: 2 has a profile without an avatar, 3 has no profile, and 1 is
    // asked twice. The answer has one entry for each key asked, so it can be matched by position
    // and repeats the value for 1.
    const std::vector<PublicKey> asked = {pubkey(2), pubkey(3), pubkey(1), pubkey(4), pubkey(1)};
    using Keys = std::vector<std::optional<std::string>>;
    auto together = store->get_cached_remote_avatar_keys(asked);
    ASSERT_TRUE(together) << together.error().chain_text();
    EXPECT_EQ(*together, (Keys{std::nullopt, std::nullopt, "AvatarA", "AvatarD", "AvatarA"}));
    EXPECT_TRUE(store->get_cached_remote_avatar_keys({})->empty());

    // SQLite keeps a BLOB as it is even in a TEXT column, so the row now holds a type the reader
    // refuses. Dan is one of the authors asked, and his row alone has to fail the whole read.
    raw_sql("UPDATE cached_remote_profiles SET avatar_freenet_key = x'42' WHERE display_name = 'Dan'");
    auto failed = store->get_cached_remote_avatar_keys(asked);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), "column 1 (avatar_freenet_key) holds BLOB, expected TEXT");
    // The store goes on: a read left open would keep the batch write from its transaction.
    auto written = store->cache_remote_posts(Posts{sighted(1, 1)}, 2);
    ASSERT_TRUE(written) << written.error().chain_text();
    // Dan's row is still malformed, but it is not asked for here, so it does not disturb the
    // answer for Alice.
    EXPECT_EQ(store->get_cached_remote_avatar_keys(std::vector{pubkey(1)}).value(), Keys{"AvatarA"});
}

// Triggers count the rows each archive table has rewritten: reading a record again that the
// archive holds already writes nothing, a record that changed is written whole.
TEST_F(Store, ArchiveWritesOnlyWhatChanged)
{
    auto store = open_store();
    ASSERT_TRUE(store);
    // The triggers fire after an UPDATE only, so the first insert of a row does not count. A raw
    // connection makes them while the store is open, and they act on the store's own writes
    // because triggers belong to the database file.
    std::string counting = "CREATE TABLE rewrites (tab TEXT);";
    for (const char* table :
         {"cached_remote_posts", "cached_remote_profiles", "cached_post_payloads", "cached_avatars"}) {
        counting += std::string("CREATE TRIGGER count_") + table + " AFTER UPDATE ON " + table +
                    " BEGIN INSERT INTO rewrites VALUES ('" + table + "'); END;";
    }
    raw_sql(counting);
    // A count query answers exactly one row even when nothing matches, so at(0) is present and
    // reads 0 before any rewrite.
    const auto rewrites = [&](const std::string& table) {
        return std::stoi(raw_column("SELECT count(*) FROM rewrites WHERE tab = '" + table + "'").at(0));
    };

    const CachedRemotePost a{post_id(1), pubkey(1), "Alice", "A", "sa", "CA", 100};
    const CachedRemotePost b{post_id(2), pubkey(2), "Bob", "B", "sb", "CB", 200};
    ASSERT_TRUE(store->cache_remote_posts(Posts{a, b}, 1));
    // Only the caching time differs, 2 instead of 1. It does not count as a change, or each
    // repeated read of the network would rewrite the table.
    ASSERT_TRUE(store->cache_remote_posts(Posts{a, b}, 2));
    EXPECT_EQ(rewrites("cached_remote_posts"), 0);
    // The entries build on one another: each differs from the one before in exactly one field. A
    // comparison that forgot a field would miss that step's rewrite, and the label names the
    // field.
    const struct {
        const char* what;
        CachedRemotePost post;
    } changes[] = {
        {"post id", {post_id(9), pubkey(1), "Alice", "A", "sa", "CA", 100}},
        {"author", {post_id(9), pubkey(9), "Alice", "A", "sa", "CA", 100}},
        {"display name", {post_id(9), pubkey(9), "Alicia", "A", "sa", "CA", 100}},
        {"title", {post_id(9), pubkey(9), "Alicia", "A2", "sa", "CA", 100}},
        {"summary", {post_id(9), pubkey(9), "Alicia", "A2", "sa2", "CA", 100}},
        {"time", {post_id(9), pubkey(9), "Alicia", "A2", "sa2", "CA", 101}},
    };
    int expected = 0;
    for (const auto& change : changes) {
        // The unchanged b goes along in each batch, so the count may rise by one and not by two.
        // The changed post is the last in the list because its time, 100 or 101, is below b's 200.
        ASSERT_TRUE(store->cache_remote_posts(Posts{change.post, b}, 3));
        EXPECT_EQ(rewrites("cached_remote_posts"), ++expected) << change.what;
        EXPECT_EQ(store->list_cached_remote_posts()->back(), change.post) << change.what;
    }
    // A row is dated when it last changed.
    EXPECT_EQ(raw_column("SELECT cached_at FROM cached_remote_posts ORDER BY post_contract_id"),
              (std::vector<std::string>{"3", "1"}));

    ASSERT_TRUE(store->cache_remote_profile(pubkey(1), "Alice", "bio", std::nullopt, 1));
    ASSERT_TRUE(store->cache_remote_profile(pubkey(1), "Alice", "bio", std::nullopt, 2));
    EXPECT_EQ(rewrites("cached_remote_profiles"), 0);
    // Goes from no avatar to one and back, which has to count as two changes. A plain <> in SQL
    // yields NULL when one side is NULL and would miss both.
    ASSERT_TRUE(store->cache_remote_profile(pubkey(1), "Alice", "bio", std::string("av"), 3));
    ASSERT_TRUE(store->cache_remote_profile(pubkey(1), "Alice", "bio", std::nullopt, 4));
    EXPECT_EQ(rewrites("cached_remote_profiles"), 2);
    EXPECT_EQ(**store->get_cached_remote_profile(pubkey(1)), (CachedRemoteProfile{"Alice", "bio", std::nullopt}));

    // A long body that then differs only by one character at its very end: a comparison of a
    // prefix alone would take the two for equal.
    const std::string body(300'000, 'b');
    ASSERT_TRUE(store->cache_post_payload("CA", body, 1));
    ASSERT_TRUE(store->cache_post_payload("CA", body, 2));
    EXPECT_EQ(rewrites("cached_post_payloads"), 0);
    ASSERT_TRUE(store->cache_post_payload("CA", body + "!", 3));
    EXPECT_EQ(rewrites("cached_post_payloads"), 1);
    EXPECT_EQ(**store->get_cached_post_payload("CA"), body + "!");

    const Bytes png = {0x89, 'P', 'N', 'G'};
    ASSERT_TRUE(store->cache_avatar("AV", "image/png", png, 1));
    ASSERT_TRUE(store->cache_avatar("AV", "image/png", png, 2));
    EXPECT_EQ(rewrites("cached_avatars"), 0);
    // First only the type changes, then only the bytes, so each has to be noticed by itself.
    ASSERT_TRUE(store->cache_avatar("AV", "image/gif", png, 3));
    ASSERT_TRUE(store->cache_avatar("AV", "image/gif", Bytes{}, 4));
    EXPECT_EQ(rewrites("cached_avatars"), 2);
    EXPECT_EQ(**store->get_cached_avatar("AV"), (CachedAvatar{"image/gif", Bytes{}}));
}

// A trigger before every insert counts the archive rows that reach SQLite (a refusing one
// shows those it rolls back): a post the store knows stored with the same values is not sent
// again, anything else is, and what the table holds is what the writes in their order leave.
TEST_F(Store, ArchiveSendsSQLiteOnlyPostsItDoesNotKnowStored)
{
    auto store = open_store();
    ASSERT_TRUE(store);
    // A BEFORE INSERT trigger fires for each row sent, even if the insert then meets an existing
    // key and becomes an update or changes nothing. That makes it count statements, where an
    // update trigger would count changed rows.
    raw_sql(
        "CREATE TABLE sent (id TEXT); CREATE TRIGGER count_sent BEFORE INSERT ON cached_remote_posts "
        "BEGIN INSERT INTO sent VALUES (NEW.post_contract_id); END;");
    const auto sent = [&] { return std::stoi(raw_column("SELECT count(*) FROM sent").at(0)); };

    const CachedRemotePost a{post_id(1), pubkey(1), "Alice", "A", "sa", "CA", 100};
    const CachedRemotePost b{post_id(2), pubkey(2), "Bob", "B", "sb", "CB", 200};
    auto a2 = a;
    a2.title = "A, edited";
    auto refused = b;
    refused.title = "refused";
    // The steps run in order on one store and each starts from what the last one left. In the
    // batch {a2, a} both rows are sent, since a2 differs from the stored a and a then differs from
    // a2; the next step sends a again and nothing goes out, because the later row is the one
    // remembered.
    const struct {
        const char* what;
        Posts batch;
        int sent;       // and written (a row that fails takes its count back with it)
        size_t failed;  // sent and rolled back
        Posts stored;   // as the list gives them, newest first
    } steps[] = {
        {"new posts", {a, b}, 2, 0, {b, a}},
        {"the same again", {a, b}, 0, 0, {b, a}},
        {"one changed", {a2, b}, 1, 0, {b, a2}},
        {"changed back", {a, b}, 1, 0, {b, a}},
        {"twice in one batch", {a2, a}, 2, 0, {b, a}},
        {"after being twice in a batch", {a}, 0, 0, {b, a}},
        {"a row that fails", {refused}, 0, 1, {b, a}},
        {"the failed row again", {refused}, 0, 1, {b, a}},
        {"what the failed row would have replaced", {b}, 0, 0, {b, a}},
        {"nothing", {}, 0, 0, {b, a}},
    };
    // ABORT undoes everything the failing statement did, including the row the counting trigger
    // added. A refused post therefore shows as 0 sent and 1 failed, whichever trigger fires first.
    raw_sql(
        "CREATE TRIGGER refuse BEFORE INSERT ON cached_remote_posts WHEN NEW.title = 'refused' "
        "BEGIN SELECT RAISE(ABORT, 'archive write refused'); END;");
    for (const auto& step : steps) {
        const int before = sent();
        auto written = store->cache_remote_posts(step.batch, 1);
        ASSERT_TRUE(written) << step.what << ": " << written.error().chain_text();
        EXPECT_EQ(sent() - before, step.sent) << step.what;
        // The result lists the rows that failed, so its size is their number, and the call itself
        // succeeds.
        EXPECT_EQ(written->size(), step.failed) << step.what;
        EXPECT_EQ(*store->list_cached_remote_posts(), step.stored) << step.what;
    }

    // A batch that fails whole leaves nothing known: its posts are sent again.
    raw_sql(
        "CREATE TRIGGER end_all BEFORE INSERT ON cached_remote_posts WHEN NEW.title = 'ends all' "
        "BEGIN SELECT RAISE(ROLLBACK, 'batch ended'); END;");
    const CachedRemotePost c{post_id(3), pubkey(3), "Carol", "C", "sc", "CC", 300};
    auto ends_all = b;
    ends_all.title = "ends all";
    ends_all.post_contract_id = "CE";
    // c goes in first and is then undone together with its transaction. Had the store remembered
    // it as stored at that point, the next batch would skip it and the post would be missing from
    // the table.
    ASSERT_FALSE(store->cache_remote_posts(Posts{c, ends_all}, 2));
    raw_sql("DROP TRIGGER end_all");
    // Taken after the failed batch, whose count went with the rollback, so the difference covers
    // only the repeated c.
    const int before = sent();
    ASSERT_TRUE(store->cache_remote_posts(Posts{c}, 3));
    EXPECT_EQ(sent() - before, 1);
    EXPECT_EQ(*store->list_cached_remote_posts(), (Posts{c, b, a}));
}

TEST(ArchivedRows, KnowsTheLastDigestOfEachIdWithinTwoGenerations)
{
    // Made-up digests, so that holding and finding ids is tested apart from how a digest is
    // computed, which the last part of the test covers.
    const auto digest = [](std::uint8_t n) {
        ArchivedRows::Digest d{};
        d.fill(n);
        return d;
    };
    // Two ids to a generation, the smallest size at which an id can outlast its neighbour. Two
    // generations of two give the upper bound of four checked below.
    ArchivedRows rows(2);
    EXPECT_FALSE(rows.holds("A", digest(1)));
    rows.hold("A", digest(1));
    rows.hold("B", digest(2));
    EXPECT_TRUE(rows.holds("A", digest(1)));
    EXPECT_FALSE(rows.holds("A", digest(2)));
    // Holding a known id again replaces its digest: the new one is found and the old one is not,
    // so only the last values written count as stored.
    rows.hold("A", digest(3));
    EXPECT_TRUE(rows.holds("A", digest(3)));
    EXPECT_FALSE(rows.holds("A", digest(1)));

    // A third id retires the generation of A and B; A found in it is moved on, so it outlasts
    // B when the next generation retires.
    rows.hold("C", digest(4));
    EXPECT_TRUE(rows.holds("A", digest(3)));
    EXPECT_EQ(rows.size(), 3u);
    // D starts a new generation. The one before it holds C and the A that the lookup moved on, so
    // A is still found after E, while B went with the generation that was dropped.
    rows.hold("D", digest(5));
    rows.hold("E", digest(6));
    EXPECT_TRUE(rows.holds("A", digest(3)));
    EXPECT_FALSE(rows.holds("B", digest(2)));
    EXPECT_LE(rows.size(), 4u);

    // Values that differ anywhere give different digests.
    const CachedRemotePost post{post_id(1), pubkey(1), "n", "t", "s", "C", 5};
    // variants[0] stays as it is and each of the others changes something, so seven different
    // digests are expected.
    std::vector<CachedRemotePost> variants(7, post);
    variants[1].post_id = post_id(2);
    variants[2].author_pubkey = pubkey(2);
    // Moves the t from the title to the name: n and t become nt and an empty title. Joined without
    // a boundary both read the same, so the digest has to mark where one field ends.
    variants[3].author_display_name = "nt";
    variants[3].title = "";
    variants[4].summary = "s2";
    variants[5].post_contract_id = "C2";
    variants[6].published_at = 6;
    // The set drops equal digests, so a collision between any two variants shows as a size below
    // seven.
    std::set<ArchivedRows::Digest> digests;
    for (const auto& variant : variants) digests.insert(ArchivedRows::digest_of(variant));
    EXPECT_EQ(digests.size(), variants.size());
}

TEST_F(Store, ArchivedIdsOfTheWrongLengthReadAsZerosAndWrongTypesFailTheList)
{
    auto store = open_store();
    ASSERT_TRUE(store);
    // The post id here has 15 bytes instead of 16. It reads as all zeros, not as the 15 bytes
    // padded, while the rest of the row is kept and the list succeeds.
    raw_sql(
        "INSERT INTO cached_remote_posts VALUES ('C1', x'010203040506070809101112131415', "
        "x'0101010101010101010101010101010101010101010101010101010101010101', 'n', 't', 's', 5, 1)");
    auto posts = store->list_cached_remote_posts();
    ASSERT_TRUE(posts);
    ASSERT_EQ(posts->size(), 1u);
    EXPECT_EQ((*posts)[0].post_id, PostId{});
    EXPECT_EQ((*posts)[0].author_pubkey, pubkey(1));

    // A BLOB column does not convert text, so the value stays TEXT. The wrong type fails the whole
    // list although C1 is readable; a wrong length does not.
    raw_sql("INSERT INTO cached_remote_posts VALUES ('C2', 'text id', x'01', 'n', 't', 's', 4, 1)");
    auto failed = store->list_cached_remote_posts();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), "column 0 (post_id) holds TEXT, expected BLOB");

    // The byte c3 opens a two-byte UTF-8 sequence and 28 cannot continue it, so the name is not
    // valid text. Clearing the table first keeps C2 from failing the list earlier. The '7' is no
    // second error: the INTEGER column converts it to a number.
    raw_sql(
        "DELETE FROM cached_remote_posts; INSERT INTO cached_remote_posts VALUES "
        "('C3', x'01', x'01', CAST(x'c328' AS TEXT), 't', 's', '7', 1)");
    auto bad_text = store->list_cached_remote_posts();
    ASSERT_FALSE(bad_text);
    EXPECT_EQ(bad_text.error().message(), "column 2 (author_display_name) holds text that is not valid UTF-8");
}

TEST_F(Store, IntegerColumnsAcceptOnlyIntegers)
{
    auto store = open_store();
    ASSERT_TRUE(store);
    // An INTEGER column converts a number only when nothing is lost, so 1.5 is stored as REAL. The
    // store reports it and does not round it.
    raw_sql("INSERT INTO posts VALUES (x'01', 't', 's', 'm', 1.5, NULL)");
    auto posts = store->list_posts();
    ASSERT_FALSE(posts);
    EXPECT_EQ(posts.error().message(), "column 3 (published_at) holds REAL, expected INTEGER");
}

// A refusing trigger stands in for a row that fails within a batch (a constraint, a value
// the table refuses): that row is rolled back alone, the batch's other rows are committed,
// and the store stays usable.
TEST_F(Store, AFailingArchiveWriteCostsOnlyItsOwnRow)
{
    auto store = open_store();
    ASSERT_TRUE(store);
    const CachedRemotePost kept{post_id(1), pubkey(1), "Alice", "kept", "s", "CA", 100};
    ASSERT_TRUE(store->cache_remote_posts(Posts{kept}, 1));
    // The pattern matches both "refused" and "refused too", so one batch can hold two failures.
    raw_sql(
        "CREATE TRIGGER refuse BEFORE INSERT ON cached_remote_posts WHEN NEW.title LIKE 'refused%' "
        "BEGIN SELECT RAISE(ABORT, 'archive write refused'); END;");

    auto edited = kept;
    edited.title = "edited";
    const CachedRemotePost added{post_id(2), pubkey(2), "Bob", "added", "s", "CB", 200};
    const CachedRemotePost refused{post_id(3), pubkey(2), "Bob", "refused", "s", "CC", 300};
    // Needs a contract id of its own, CD, so that it stands for a separate row and not a second
    // version of refused.
    auto refused_too = refused;
    refused_too.title = "refused too";
    refused_too.post_contract_id = "CD";
    // Failures and good rows alternate: positions 0 and 2 fail, 1 and 3 are stored. Each failure
    // is reported by its position in the batch given, so the caller can match it to its post.
    auto outcome = store->cache_remote_posts(Posts{refused, edited, refused_too, added}, 2);
    ASSERT_TRUE(outcome) << outcome.error().chain_text();
    ASSERT_EQ(outcome->size(), 2u);
    EXPECT_EQ((*outcome)[0].row, 0u);
    EXPECT_EQ((*outcome)[0].error.message(), "archive write refused");
    EXPECT_EQ((*outcome)[1].row, 2u);

    // The good rows are committed, as a second store on the file sees, and nothing stays open:
    // another connection takes the write lock at once.
    EXPECT_EQ(*open_store()->list_cached_remote_posts(), (Posts{added, edited}));
    EXPECT_EQ(raw_sql_outcome("BEGIN IMMEDIATE; ROLLBACK;"), "");
    // The refusing trigger is still in place but does not match this title, so the same store
    // writes the row without a failure.
    auto clean = store->cache_remote_posts(Posts{kept}, 3);
    ASSERT_TRUE(clean);
    EXPECT_TRUE(clean->empty());
}

TEST_F(Store, NotificationsAreClaimedOnceAndAFailingClaimCostsOnlyItsOwnRow)
{
    auto store = open_store();
    ASSERT_TRUE(store);
    // The post id alone decides a claim: sighted(1, 2) has another author than sighted(1, 1) and
    // is still taken as claimed. Post 2 is refused in the second batch because the first one
    // claimed it.
    const struct {
        Posts posts;
        std::vector<bool> claimed;
    } batches[] = {
        {{sighted(1, 1), sighted(2, 1), sighted(1, 2)}, {true, true, false}},  // once, also within a batch
        {{sighted(2, 1), sighted(3, 1)}, {false, true}},
        {{}, {}},
    };
    for (const auto& batch : batches) {
        auto claimed = store->claim_post_notifications(batch.posts, 10);
        ASSERT_TRUE(claimed) << claimed.error().chain_text();
        EXPECT_EQ(claimed->claimed, batch.claimed);
        EXPECT_TRUE(claimed->failed.empty());
    }

    // 32 digits 9 make sixteen bytes of 0x99, the id of sighted(0x99, 1). Only this post is
    // refused.
    raw_sql("CREATE TRIGGER refuse BEFORE INSERT ON notified_posts WHEN NEW.post_id = x'" + std::string(32, '9') +
            "' BEGIN SELECT RAISE(ABORT, 'claim refused'); END;");
    auto partly = store->claim_post_notifications(Posts{sighted(4, 1), sighted(0x99, 1), sighted(5, 1)}, 20);
    ASSERT_TRUE(partly) << partly.error().chain_text();
    // The flags line up with the batch. The failed claim reads false like one already taken, so
    // only the failed list tells the two apart.
    EXPECT_EQ(partly->claimed, (std::vector<bool>{true, false, true}));
    ASSERT_EQ(partly->failed.size(), 1u);
    EXPECT_EQ(partly->failed[0].row, 1u);
    EXPECT_EQ(partly->failed[0].error.message(), "claim refused");
    // Had the store left its transaction open, the second connection could not take the write lock
    // and SQLite would answer with a message.
    EXPECT_EQ(raw_sql_outcome("BEGIN IMMEDIATE; ROLLBACK;"), "");
    // The good claims were committed; the refused one was not made.
    EXPECT_EQ(open_store()->claim_post_notifications(Posts{sighted(4, 1), sighted(5, 1)}, 30)->claimed,
              (std::vector<bool>{false, false}));
    raw_sql("DROP TRIGGER refuse");
    // With the trigger gone the post can still be claimed, which shows that the refused attempt
    // left no row and the notification is not lost.
    EXPECT_EQ(store->claim_post_notifications(Posts{sighted(0x99, 1)}, 30)->claimed, std::vector<bool>{true});
}

// A failure after which SQLite has ended the whole transaction itself (a full disk or an I/O
// error does; a trigger's RAISE(ROLLBACK) plays it here) fails the batch as a whole: nothing
// of it is written.
TEST_F(Store, ABatchWhoseTransactionSQLiteEndedFailsWhole)
{
    auto store = open_store();
    ASSERT_TRUE(store);
    // Unlike ABORT, which undoes one statement, ROLLBACK ends the transaction the batch runs in,
    // so the rows written before it go too.
    raw_sql(
        "CREATE TRIGGER refuse BEFORE INSERT ON cached_remote_posts WHEN NEW.title = 'ends all' "
        "BEGIN SELECT RAISE(ROLLBACK, 'batch ended'); END;");
    const CachedRemotePost first{post_id(1), pubkey(1), "Alice", "first", "s", "CA", 100};
    const CachedRemotePost ends_all{post_id(2), pubkey(1), "Alice", "ends all", "s", "CB", 200};
    const CachedRemotePost after{post_id(3), pubkey(1), "Alice", "after", "s", "CC", 300};
    // first has been written when the transaction ends, and after is still to come. If the store
    // simply went on, after would be written outside any transaction and stay; the empty table
    // below rules that out.
    auto failed = store->cache_remote_posts(Posts{first, ends_all, after}, 1);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), "batch ended");
    EXPECT_TRUE(store->list_cached_remote_posts()->empty());
    EXPECT_EQ(raw_sql_outcome("BEGIN IMMEDIATE; ROLLBACK;"), "");
}

// Unlike the ids in the archive, a registered hash of the wrong length is an error and is not read
// as zeros.
TEST_F(Store, ContractRegistryChecksItsLengths)
{
    auto store = open_store();
    ASSERT_TRUE(store);
    EXPECT_EQ(*store->get_contract_registration("content_index"), std::nullopt);
    Hash instance{};
    instance.fill(1);
    Hash code{};
    code.fill(2);
    ASSERT_TRUE(store->set_contract_registration("content_index", instance, code));
    // The same role with the two hashes swapped: both have to be replaced, or the comparison below
    // finds an old one.
    ASSERT_TRUE(store->set_contract_registration("content_index", code, instance));
    EXPECT_EQ(**store->get_contract_registration("content_index"), (ContractRegistration{code, instance}));

    // Two hex digits to a byte, so these are 31, 32 and 33 bytes: one short, right and one over.
    // Where both columns are wrong, the instance id is the one reported.
    const std::string h31(62, 'a'), h32(64, 'a'), h33(66, 'a');
    const struct {
        std::string instance_hex, code_hex, error;
    } cases[] = {
        {h31, h32, "corrupt instance_id length"},
        {h32, h33, "corrupt code_hash length"},
        {h31, h33, "corrupt instance_id length"},
    };
    for (const auto& c : cases) {
        // The cases share one role, so each has to replace the row of the case before; a plain
        // insert would break the primary key.
        raw_sql("INSERT OR REPLACE INTO contract_registry VALUES ('avatar', x'" + c.instance_hex + "', x'" +
                c.code_hex + "')");
        auto registration = store->get_contract_registration("avatar");
        ASSERT_FALSE(registration);
        EXPECT_EQ(registration.error().message(), c.error);
    }
}

// Four threads share one store and each makes 25 claims mixed with reads. The thread number and
// the round form the id, so the 100 ids are all different and no thread competes for another's
// post.
TEST_F(Store, ConcurrentCallersSeeEachOthersCompletedWrites)
{
    auto store = open_store();
    ASSERT_TRUE(store);
    std::vector<std::thread> threads;
    for (std::uint8_t t = 0; t < 4; ++t) {
        // t is copied because the loop changes it while the threads run. The store pointer is
        // taken by reference, which holds because the threads are joined before it goes out of
        // scope.
        threads.emplace_back([&store, t] {
            for (std::uint8_t i = 0; i < 25; ++i) {
                PostId id{};
                id[0] = t;
                id[1] = i;
                EXPECT_TRUE(store->claim_post_notifications(Posts{{id, pubkey(t), "", "", "", "", 0}}, i));
                EXPECT_TRUE(store->list_followed_publishers());
            }
        });
    }
    // Joining first means that the writes are complete when they are checked. Destroying a thread
    // that was not joined would also end the program.
    for (auto& thread : threads) thread.join();
    // Tries the last id of each thread, round 24, once more from the main thread. The answer false
    // means that the thread's own claim is visible here.
    for (std::uint8_t t = 0; t < 4; ++t) {
        PostId id{};
        id[0] = t;
        id[1] = 24;
        EXPECT_EQ(store->claim_post_notifications(Posts{{id, pubkey(t), "", "", "", "", 0}}, 0)->claimed,
                  std::vector<bool>{false});
    }
}

// An exception that escapes while the store's mutex is held leaves the store unusable for good
// measure: it may have stopped halfway, so later calls are refused.
TEST_F(Store, AFaultInsideAnOperationPoisonsTheStore)
{
    auto store = open_store();
    ASSERT_TRUE(store);
    // The fault itself reaches the caller unchanged; only the next operation meets the poisoned
    // state.
    EXPECT_THROW(LocalStoreFaultInjection::fail_inside(*store), std::bad_alloc);
    // The poisoned state comes as an exception, not as an error value like SQLite's failures. It
    // is caught by hand so that its text can be checked, and the failure inside the block covers
    // the case that nothing is thrown.
    try {
        (void)store->list_posts();
        ADD_FAILURE() << "a poisoned store ran an operation";
    } catch (const StorePoisoned& poisoned) {
        EXPECT_STREQ(poisoned.what(), "db mutex poisoned");
    }
}

}  // namespace
}  // namespace kestrune_delegate::db
