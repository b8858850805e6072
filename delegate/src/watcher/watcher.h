// The post watcher: the one long-lived task that follows the followed publishers. On a node
// connection of its own it subscribes to every followed publisher's content index, reads
// every index again each poll period, archives every post header it sees and announces each
// post that appears after it first read the publisher's index, once, as a `new_post` event
// on the push channel.
//
// The task is started once, after an unlock, and runs until the process ends; nothing stops
// it. Every failure is logged and the work goes on (the next publisher, the next event, or a
// new connection). Only an internal fault (a poisoned store) ends it.
#pragma once

#include "db/local_store.h"
#include "freenet_bridge/freenet_bridge.h"
#include "push/push_channel.h"
#include "watcher/record_posts.h"
#include "watcher/refresh_channel.h"
#include "watcher/timing.h"

#include <kestrune/bytes.h>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <utility>

namespace kestrune_delegate::watcher {

using kestrune::PublicKey;

// Starts the watcher as a detached task on `executor` and returns at once with the handle
// through which the request service nudges it.
WatcherHandle spawn(const boost::asio::any_io_executor& executor, std::shared_ptr<db::LocalStore> store,
                    push::PushSender push, Timing timing = Timing::from_environment());

// The task itself: what `spawn` starts on a strand of its own.
boost::asio::awaitable<void> run(std::shared_ptr<db::LocalStore> store, push::PushSender push, RefreshReceiver refresh,
                                 Timing timing);

// The publishers subscribed to on the current connection; rebuilt empty with every connection.
struct Subscriptions {
    std::set<PublicKey> watched;
    std::map<freenet_keys::InstanceId, PublicKey> by_contract;
};

// The watcher task's state and its steps; one coroutine drives it (`run`), one step at a time.
class PostWatcher {
public:
    PostWatcher(std::shared_ptr<db::LocalStore> store, push::PushSender push, RefreshReceiver refresh, Timing timing);

    // Connects, synchronises and watches, reconnecting without end.
    boost::asio::awaitable<void> run();

    // Opens a new connection, retrying without end, with empty subscriptions.
    boost::asio::awaitable<void> connect();

    // Primes every follow not yet primed and subscribes to every index not yet watched.
    boost::asio::awaitable<void> sync_subscriptions();
    // Reads the publisher's posts and records them silently; on success the key is primed.
    boost::asio::awaitable<void> prime(const db::FollowedPublisherRow& follow);
    // Reads every followed publisher's index and records its posts, announcing new ones; what
    // all the reads gave is recorded together after the last one, so a poll commits once.
    boost::asio::awaitable<void> poll_followed();
    // One update notification of a watched index.
    boost::asio::awaitable<void> handle_notification(const freenet_keys::ContractKey& key,
                                                     const freenet_api::UpdateData& update);
    // Whether a publisher subscribed to on this connection is no longer followed.
    bool unfollowed_anyone();

private:
    enum class AfterWatching { pause_then_reconnect, reconnect_now };
    using Notification = kestrune::Result<std::pair<freenet_keys::ContractKey, freenet_api::UpdateData>>;
    class PollSchedule;

    boost::asio::awaitable<AfterWatching> watch();
    boost::asio::awaitable<void> wait_for_event(PollSchedule& schedule, std::optional<Notification>& notification);
    boost::asio::awaitable<void> pause(std::chrono::milliseconds duration);
    std::optional<std::vector<db::FollowedPublisherRow>> read_follows();

    std::shared_ptr<db::LocalStore> m_store;
    push::PushSender m_push;
    RefreshReceiver m_refresh;
    const Timing m_timing;
    std::set<PublicKey> m_primed;  // kept across connections; only ever grows
    RecordedPosts m_recorded;      // kept across connections; of the followed publishers only
    std::unique_ptr<freenet_bridge::FreenetBridge> m_bridge;
    Subscriptions m_subscriptions;
    std::minstd_rand m_random;
};

}  // namespace kestrune_delegate::watcher
