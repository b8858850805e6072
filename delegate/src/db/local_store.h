// The delegate service's local SQLite store (`kestrune.sqlite`): the user's own posts and
// profile, the followed publishers, the archive of everything fetched from the network, the
// notification claims and the registry of the user's own contracts.
//
// One connection behind one blocking mutex, shared by reference counting (std::shared_ptr)
// between the request service and the post watcher. Every operation takes the mutex and
// releases it before returning. Most run exactly one SQL statement, its own implicit
// transaction; the batch writes of the archive and the notification claims run their one
// statement, prepared once per batch, for every row in one transaction, because every commit
// waits for the disk. Savepoints there make a row that fails cost only itself. Errors carry
// SQLite's own message (or the value rule that a column broke) and no context. Times are
// given by the caller; the store never reads the clock. The file is kept in write-ahead-log
// mode, so a commit waits for the disk once.
//
// Thread-safe. An operation that ends abnormally (an exception, never an SQLite error) while
// it holds the mutex poisons the store: every later operation throws db::StorePoisoned
// ("db mutex poisoned"), which ends the task that called it and leaves other tasks running.
#pragma once

#include "db/rows.h"

#include <kestrune/result.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace sqlite_db {
class Connection;
class Row;
}  // namespace sqlite_db

namespace kestrune_delegate::db {

namespace sqlite = ::sqlite_db;
class ArchivedRows;

// The archive rows the store remembers per generation (see ArchivedRows): the Latest feed's
// directory and the Home feed of a reader who follows many publishers fit several times over.
inline constexpr std::size_t archived_rows_kept = 16384;

struct StorePoisoned : std::logic_error {
    StorePoisoned() : std::logic_error("db mutex poisoned") {}
};

class LocalStore {
public:
    // Opens or creates the file, creates the nine tables where missing, adds the column that
    // older `posts` tables lack and the indexes that files from before them lack.
    static kestrune::Result<std::shared_ptr<LocalStore>> open(const std::filesystem::path& path);

    ~LocalStore();
    LocalStore(const LocalStore&) = delete;
    LocalStore& operator=(const LocalStore&) = delete;

    // Own posts.
    kestrune::Result<std::vector<PostSummary>> list_posts();  // newest first
    kestrune::Result<std::optional<PostRow>> get_post(const PostId& post_id);
    // A post id that is stored already is an error (the unique constraint) and changes nothing.
    kestrune::Result<void> insert_post(const PostId& post_id, std::string_view title, std::string_view summary,
                                       std::string_view markdown, std::int64_t published_at);
    kestrune::Result<void> set_post_contract_id(const PostId& post_id, std::string_view post_contract_id);

    // Own profile: at most one row; set_profile replaces all of it (an absent avatar clears one).
    kestrune::Result<std::optional<ProfileRow>> get_profile();
    kestrune::Result<void> set_profile(std::string_view display_name, std::string_view bio,
                                       const std::optional<Bytes>& avatar_bytes,
                                       const std::optional<std::string>& avatar_mime, std::int64_t updated_at);

    // Followed publishers; following again replaces the other columns.
    kestrune::Result<void> follow_publisher(const PublicKey& author_pubkey, std::string_view display_name,
                                            const std::optional<std::string>& avatar_freenet_key,
                                            std::int64_t followed_at);
    kestrune::Result<void> unfollow_publisher(const PublicKey& author_pubkey);
    kestrune::Result<std::vector<FollowedPublisherRow>> list_followed_publishers();  // most recent first

    // Archive of remote data: every write is an upsert on the table's key; nothing deletes. A
    // stored row is rewritten only when a value other than its time of archiving differs, so
    // reading the same record again writes nothing and `cached_at` is when the row last
    // changed. The posts are written in one transaction; a post that fails is rolled back alone and
    // reported among the failures, the others are written. An error means none was written.
    // The store remembers the posts it holds (see ArchivedRows, and `archived_rows_kept`), and a
    // post it knows to be stored with the same values does not reach SQLite at all.
    kestrune::Result<std::vector<RowFailure>> cache_remote_posts(std::span<const CachedRemotePost> posts,
                                                                 std::int64_t cached_at);
    kestrune::Result<std::vector<CachedRemotePost>> list_cached_remote_posts();  // newest first
    kestrune::Result<std::vector<CachedRemotePost>> list_cached_remote_posts_by_author(const PublicKey& author_pubkey);
    kestrune::Result<void> cache_remote_profile(const PublicKey& author_pubkey, std::string_view display_name,
                                                std::string_view bio,
                                                const std::optional<std::string>& avatar_freenet_key,
                                                std::int64_t cached_at);
    kestrune::Result<std::optional<CachedRemoteProfile>> get_cached_remote_profile(const PublicKey& author_pubkey);
    // The avatar_freenet_key of each author's archived profile, in their order; absent where
    // none is archived or it names none. One statement for all: a feed looks up every author
    // it lists, and a statement for each costs its preparation and the file's locks each time.
    // Only the keys are read, so that many authors' bios are never held at once.
    kestrune::Result<std::vector<std::optional<std::string>>> get_cached_remote_avatar_keys(
        std::span<const PublicKey> authors);
    kestrune::Result<void> cache_post_payload(std::string_view post_contract_id, std::string_view markdown,
                                              std::int64_t cached_at);
    kestrune::Result<std::optional<std::string>> get_cached_post_payload(std::string_view post_contract_id);
    kestrune::Result<void> cache_avatar(std::string_view avatar_freenet_key, std::string_view mime,
                                        std::span<const std::uint8_t> bytes, std::int64_t cached_at);
    kestrune::Result<std::optional<CachedAvatar>> get_cached_avatar(std::string_view avatar_freenet_key);

    // Claims the notification of each post (by its post id, for its author) in one transaction;
    // a claim that fails is rolled back alone (the post stays unclaimed) and reported. Yields,
    // in the posts' order, whether this call claimed each. A post is claimed, and announced, at
    // most once. An error means none was claimed.
    kestrune::Result<NotificationClaims> claim_post_notifications(std::span<const CachedRemotePost> posts,
                                                                  std::int64_t notified_at);

    // The user's own contracts by role ("content_index", "publisher_profile", "avatar").
    kestrune::Result<std::optional<ContractRegistration>> get_contract_registration(std::string_view role);
    kestrune::Result<void> set_contract_registration(std::string_view role, const Hash& instance_id,
                                                     const Hash& code_hash);

private:
    friend struct LocalStoreFaultInjection;  // lets tests end an operation abnormally

    explicit LocalStore(sqlite::Connection connection);

    // Runs `operation` on the connection with the mutex held; see the poisoning rule above.
    template <typename Operation>
    auto locked(Operation&& operation);

    static CachedRemotePost row_to_cached_remote_post(sqlite::Row& row);

    std::mutex m_mutex;
    bool m_poisoned = false;
    std::unique_ptr<sqlite::Connection> m_connection;
    std::unique_ptr<ArchivedRows> m_archived_posts;  // guarded by m_mutex
};

template <typename Operation>
auto LocalStore::locked(Operation&& operation)
{
    std::lock_guard lock(m_mutex);
    if (m_poisoned) throw StorePoisoned();
    try {
        return operation(*m_connection);
    } catch (...) {
        m_poisoned = true;
        throw;
    }
}

}  // namespace kestrune_delegate::db
