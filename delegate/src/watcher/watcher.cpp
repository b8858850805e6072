/*
 * Keeps one node connection open, subscribes on it to the followed publishers' content indexes,
 * and passes the post headers it reads or receives to record_posts. run() loops over connect,
 * sync_subscriptions and watch; watch returns when the connection has to be replaced, and
 * subscriptions start empty on the next one. What has been primed and recorded outlives a
 * connection, so reconnecting does not silence a publisher again. A publisher is primed, with
 * announcing off, before posts of theirs are recorded with announcing on. The steps run on one
 * strand and share their members without a lock.
 */
#include "watcher/watcher.h"

#include "contracts/contract_keys.h"
#include "contracts/remote_reads.h"
#include "contracts/verification.h"
#include "log/log.h"
#include "log/task_fault.h"
#include "watcher/logger.h"
#include "watcher/record_posts.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace kestrune_delegate::watcher {

namespace asio = boost::asio;
using asio::awaitable;
using Clock = std::chrono::steady_clock;

namespace {

void log_follows_failed(const kestrune::Error& error)
{
    logger.warn("reading followed publishers failed in the post watcher", {log::Field::error(error)});
}

log::Field publisher_field(const db::FollowedPublisherRow& follow)
{
    return log::Field::text("publisher", follow.display_name);
}

// The bytes of an update that the index can be read from: the state of a full state (also
// when a delta comes with it), the delta of a delta. Nothing for the related-contract kinds.
const freenet_api::Bytes* index_bytes(const freenet_api::UpdateData& update)
{
    // The returned pointer aims into `update` and is valid only while that update lives;
    // handle_notification uses it before the update it was given goes away.
    if (const auto* full = std::get_if<freenet_api::FullStateUpdate>(&update)) return &full->state;
    if (const auto* delta = std::get_if<freenet_api::DeltaUpdate>(&update)) return &delta->delta;
    if (const auto* both = std::get_if<freenet_api::StateAndDeltaUpdate>(&update)) return &both->state;
    return nullptr;
}

}  // namespace

// The poll timer: fixed rate, its first tick taken when it is made. Ticks that fell due while
// the watcher was busy are taken one after the other until it has caught up.
class PostWatcher::PollSchedule {
public:
    // The first tick is due one whole period after construction, not at once; run() has already
    // synchronised the subscriptions by then.
    explicit PollSchedule(std::chrono::milliseconds period) : m_period(period), m_next(Clock::now() + period) {}

    Clock::time_point next() const { return m_next; }
    bool due() const { return Clock::now() >= m_next; }
    // Steps from the last due time, not from now. With a 180 s period and a watcher busy until 400
    // s, the tick due at 180 is taken, then the one due at 360, and the next is due at 540.
    void take() { m_next += m_period; }

private:
    const std::chrono::milliseconds m_period;
    Clock::time_point m_next;
};

WatcherHandle spawn(const asio::any_io_executor& executor, std::shared_ptr<db::LocalStore> store, push::PushSender push,
                    Timing timing)
{
    // The executor may be served by several threads. The strand lets just one step of the watcher
    // run at a time, which is what allows PostWatcher to go without a mutex.
    auto strand = asio::make_strand(executor);
    // Both ends share one channel state, so a refresh sent before the task has first run waits in
    // the queue.
    auto [handle, receiver] = make_refresh_channel();
    asio::co_spawn(strand, run(std::move(store), std::move(push), std::move(receiver), timing),
                   log::report_task_fault("post watcher task"));
    return handle;
}

awaitable<void> run(std::shared_ptr<db::LocalStore> store, push::PushSender push, RefreshReceiver refresh,
                    Timing timing)
{
    // The watcher lives in this coroutine's frame, which also owns the parameters taken by value.
    // The nested coroutines hold `this`, so the object must last until run() ends.
    PostWatcher watcher(std::move(store), std::move(push), std::move(refresh), timing);
    co_await watcher.run();
}

// m_bridge starts null: connect() must have completed before any step that talks to the node. The
// random engine serves only to choose among ready events in watch().
PostWatcher::PostWatcher(std::shared_ptr<db::LocalStore> store, push::PushSender push, RefreshReceiver refresh,
                         Timing timing)
    : m_store(std::move(store)),
      m_push(std::move(push)),
      m_refresh(std::move(refresh)),
      m_timing(timing),
      m_random(std::random_device{}())
{
}

awaitable<void> PostWatcher::pause(std::chrono::milliseconds duration)
{
    asio::steady_timer timer(co_await asio::this_coro::executor, duration);
    co_await timer.async_wait(asio::use_awaitable);
}

awaitable<void> PostWatcher::connect()
{
    const auto executor = co_await asio::this_coro::executor;
    for (;;) {
        auto bridge = co_await freenet_bridge::FreenetBridge::connect_local(executor, m_timing.bridge);
        if (bridge) {
            // The loop ends only with a bridge in hand, so callers may dereference m_bridge
            // without a check once connect() has returned.
            m_bridge = std::move(bridge).value();
            break;
        }
        logger.warn("post watcher could not open its Freenet connection - retrying",
                    {log::Field::error(bridge.error())});
        co_await pause(m_timing.reconnect_pause);
    }
    logger.info("post watcher connected - subscribing to followed publishers");
    // Subscriptions belong to the connection they were made on. If the old set were kept,
    // sync_subscriptions would skip those publishers as already watched, and no updates would come
    // for them on the new connection.
    m_subscriptions = {};
}

awaitable<void> PostWatcher::run()
{
    for (;;) {
        co_await connect();
        co_await sync_subscriptions();
        const AfterWatching next = co_await watch();
        // A dropped connection waits before the next attempt, so a node that keeps closing is not
        // hammered. A rebuild after an unfollow skips the wait, since the node was answering.
        if (next == AfterWatching::pause_then_reconnect) co_await pause(m_timing.reconnect_pause);
        m_bridge.reset();
    }
}

awaitable<PostWatcher::AfterWatching> PostWatcher::watch()
{
    enum class Event { notification, refresh, tick };
    // A new schedule is made for each connection, so the poll period starts again after a
    // reconnect.
    PollSchedule schedule(m_timing.poll_period);
    // Declared outside the loop because another ready event may be picked first, and the
    // notification then has to survive that round. While it is held `ready` is not empty, so
    // wait_for_event is not called and cannot overwrite it.
    std::optional<Notification> notification;  // received, not yet handled
    for (;;) {
        // Built afresh each round. With a notification and a tick both ready, each has a chance of
        // one half, so a steady stream of updates cannot hold back polling for good.
        std::vector<Event> ready;
        if (notification) ready.push_back(Event::notification);
        if (m_refresh.ready()) ready.push_back(Event::refresh);
        if (schedule.due()) ready.push_back(Event::tick);
        if (ready.empty()) {
            co_await wait_for_event(schedule, notification);
            continue;
        }
        // Of several ready events one is picked at random; the others stay ready.
        const Event event = ready[std::uniform_int_distribution<std::size_t>(0, ready.size() - 1)(m_random)];
        switch (event) {
        case Event::notification: {
            Notification received = std::move(*notification);
            // Moving the value out leaves the optional engaged, so without the reset the same
            // notification would count as ready again.
            notification.reset();
            if (!received) {
                logger.warn("post watcher's subscription connection dropped - reconnecting",
                            {log::Field::error(received.error())});
                co_return AfterWatching::pause_then_reconnect;
            }
            co_await handle_notification(received->first, received->second);
            break;
        }
        case Event::refresh:
            // Signals are taken before the follows are read. One that arrives during the work
            // below stays queued and causes another round, so a follow made in the meantime is not
            // missed.
            m_refresh.take_all();
            // Checked before syncing because this class sends no unsubscribe: replacing the
            // connection is how it leaves a publisher behind. New follows are not lost, as run()
            // syncs again after connecting.
            if (unfollowed_anyone()) {
                logger.info("a publisher was unfollowed - rebuilding the watcher's subscriptions");
                co_return AfterWatching::reconnect_now;
            }
            co_await sync_subscriptions();
            break;
        case Event::tick:
            schedule.take();
            // Retries the subscriptions that failed earlier. It also primes new follows first, so
            // a publisher primed here is already polled in this same tick.
            co_await sync_subscriptions();
            co_await poll_followed();
            break;
        }
    }
}

// Waits until a notification arrives, a refresh signal is queued or the next tick is due.
// Only the notification wait takes something; when it loses the race but has a notification
// all the same, that notification is kept, so nothing received is lost.
awaitable<void> PostWatcher::wait_for_event(PollSchedule& schedule, std::optional<Notification>& notification)
{
    const auto executor = co_await asio::this_coro::executor;
    // Takes an absolute time, so a tick that fell due since the check in watch() ends the wait at
    // once.
    asio::steady_timer tick(executor, schedule.next());
    // The closure is a named local because the coroutine reaches `this` through it, and it must
    // outlive the wait. The optional gives the group a value, an empty one, when the coroutine
    // ends by an exception.
    auto receive = [this]() -> awaitable<std::optional<Notification>> {
        co_return co_await m_bridge->next_update_notification();
    };
    // The first wait to finish cancels the other two, but the group completes only when all three
    // have ended, so none still uses the bridge or the timer afterwards. `order` lists them by
    // finish: 0 notification, 1 refresh, 2 tick.
    auto [order, notification_fault, received, refresh_fault, tick_error] =
        co_await asio::experimental::make_parallel_group(asio::co_spawn(executor, receive(), asio::deferred),
                                                         asio::co_spawn(executor, m_refresh.wait(), asio::deferred),
                                                         tick.async_wait(asio::deferred))
            .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    (void)refresh_fault;
    (void)tick_error;
    // Example: with order {2, 0, 1} the tick came first. An update received all the same is kept,
    // but an error is dropped because order[0] is not 0.
    if (notification_fault || !received) co_return;  // abandoned part-way
    // A failure that did not come first is the abandoned wait's own; a real one shows again.
    if (*received || order[0] == 0) notification = std::move(received);
}

std::optional<std::vector<db::FollowedPublisherRow>> PostWatcher::read_follows()
{
    // Read from the store at each use, not cached, so changes made by the request service are
    // seen. Nothing returned means the read failed, which callers must keep apart from an empty
    // list of follows.
    auto follows = m_store->list_followed_publishers();
    if (!follows) {
        log_follows_failed(follows.error());
        return std::nullopt;
    }
    return std::move(follows).value();
}

awaitable<void> PostWatcher::sync_subscriptions()
{
    const auto follows = read_follows();
    if (!follows) co_return;
    for (const auto& follow : *follows) {
        // Priming and subscribing are independent. If priming fails the index may still be
        // subscribed to, and the first update for it then leads to another attempt in
        // handle_notification.
        if (!m_primed.contains(follow.author_pubkey)) co_await prime(follow);
        if (m_subscriptions.watched.contains(follow.author_pubkey)) continue;
        const auto key = contracts::content_index_key_for(follow.author_pubkey);
        if (!key) {
            logger.warn("deriving a followed publisher's ContentIndexContract key failed",
                        {log::Field::error(key.error())});
            continue;
        }
        // There are three outcomes: an error, an answer of false, and true. Only true marks the
        // publisher as watched; after the others the next tick or refresh tries again.
        const auto subscribed = co_await m_bridge->subscribe(key->instance_id);
        if (!subscribed) {
            logger.warn("subscribing to a followed publisher's index failed - will retry",
                        {publisher_field(follow), log::Field::error(subscribed.error())});
        } else if (!*subscribed) {
            logger.info("the node reported no subscription for this publisher's index yet - will retry",
                        {publisher_field(follow)});
        } else {
            logger.info("watching a followed publisher's index for new posts",
                        {publisher_field(follow), log::Field::display("contract", key->id_text())});
            // The two containers must change together: `watched` decides whom to skip here, and
            // `by_contract` leads a notification back to its publisher.
            m_subscriptions.watched.insert(follow.author_pubkey);
            m_subscriptions.by_contract.emplace(key->instance_id, follow.author_pubkey);
        }
    }
}

awaitable<void> PostWatcher::prime(const db::FollowedPublisherRow& follow)
{
    const auto posts = co_await contracts::fetch_remote_posts(*m_bridge, follow.author_pubkey);
    if (!posts) {
        logger.warn("could not read a followed publisher's index to prime it - staying silent for them until it works",
                    {publisher_field(follow), log::Field::error(posts.error())});
        co_return;
    }
    // An index without posts is a success too: nothing is recorded, the publisher counts as
    // primed, and their very first post will be announced.
    record_posts(*m_store, m_push, m_recorded, {Sighting{follow, *posts}}, /*announce=*/false);
    m_primed.insert(follow.author_pubkey);
    logger.info("primed a followed publisher - only posts published from now on will notify",
                {publisher_field(follow), log::Field::number("existing_posts", posts->size())});
}

awaitable<void> PostWatcher::poll_followed()
{
    const auto follows = read_follows();
    if (!follows) co_return;
    // Publishers primed in this round are not polled until the next one.
    std::vector<db::FollowedPublisherRow> to_poll;
    std::vector<PublicKey> keys_to_poll;
    std::set<PublicKey> followed;
    for (const auto& follow : *follows) followed.insert(follow.author_pubkey);
    // Drops what is remembered about publishers no longer followed. A failed read of the follows
    // has already returned above, so a store error cannot wipe the record.
    m_recorded.keep_only(followed);
    for (const auto& follow : *follows) {
        if (!m_primed.contains(follow.author_pubkey)) {
            co_await prime(follow);
            continue;
        }
        // The two vectors grow in step, so index i names the same publisher in both and in the
        // results fetched below.
        to_poll.push_back(follow);
        keys_to_poll.push_back(follow.author_pubkey);
    }
    auto posts = co_await contracts::fetch_remote_posts_of_each(*m_bridge, keys_to_poll);
    std::vector<Sighting> sightings;
    // One result comes back per key, in the order of the keys. A publisher whose read failed is
    // left out, and the others are still recorded.
    for (std::size_t i = 0; i < to_poll.size(); ++i) {
        if (!posts[i]) {
            logger.debug("polling a followed publisher's index failed - trying again next interval",
                         {publisher_field(to_poll[i]), log::Field::error(posts[i].error())});
            continue;
        }
        sightings.push_back({std::move(to_poll[i]), std::move(posts[i]).value()});
    }
    record_posts(*m_store, m_push, m_recorded, sightings, /*announce=*/true);
}

awaitable<void> PostWatcher::handle_notification(const freenet_keys::ContractKey& key,
                                                 const freenet_api::UpdateData& update)
{
    const auto watched = m_subscriptions.by_contract.find(key.instance_id);
    if (watched == m_subscriptions.by_contract.end()) {
        logger.debug("ignoring an update notification for an unwatched contract",
                     {log::Field::display("contract", key.id_text())});
        co_return;
    }
    const auto follows = read_follows();
    if (!follows) co_return;
    // Looks the publisher up again, since they may have been unfollowed after the subscription was
    // made. The iterator points into the local `follows`, which stays alive across the awaits
    // below.
    const auto follow = std::ranges::find(*follows, watched->second, &db::FollowedPublisherRow::author_pubkey);
    if (follow == follows->end()) co_return;  // unfollowed since; the next refresh rebuilds
    // The update itself is set aside, because prime() reads the whole index silently. Announcing
    // from it could report old posts as new, as a full state carries those too.
    if (!m_primed.contains(follow->author_pubkey)) {
        co_await prime(*follow);
        co_return;
    }
    const freenet_api::Bytes* bytes = index_bytes(update);
    if (!bytes) {
        logger.debug("ignoring an update notification carrying a related contract's state",
                     {log::Field::number("kind", update.index())});
        co_return;
    }
    // A delta has the encoding of a state and carries just the posts the node lacked.
    auto headers = contracts::decode_verified_content_index(*bytes, follow->author_pubkey);
    if (!headers) {
        logger.warn("could not decode a pushed index update - ignoring it",
                    {publisher_field(*follow), log::Field::error(headers.error())});
        co_return;
    }
    logger.info("received a live index update from a followed publisher",
                {publisher_field(*follow), log::Field::number("posts_in_update", headers->size())});
    // A delta may hold one post out of many, so no pushed update is passed on as a whole index,
    // not even a full state.
    record_posts(*m_store, m_push, m_recorded, {Sighting{*follow, std::move(*headers), /*whole_index=*/false}},
                 /*announce=*/true);
}

bool PostWatcher::unfollowed_anyone()
{
    const auto follows = read_follows();
    // A failed read must not look like an empty list, or a store error would tear down a working
    // connection.
    if (!follows) return false;
    std::set<PublicKey> followed;
    for (const auto& follow : *follows) followed.insert(follow.author_pubkey);
    // With A and B watched and B and C followed, A makes this true. C alone would not: a new
    // follow needs just a sync, not a new connection.
    return std::ranges::any_of(m_subscriptions.watched, [&](const PublicKey& key) { return !followed.contains(key); });
}

}  // namespace kestrune_delegate::watcher
