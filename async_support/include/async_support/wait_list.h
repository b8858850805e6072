// The queued waits of one synchronisation object (a doorbell, a mutex), in arrival order.
//
// Each wait is resumed on its own executor, never inline. Its cancellation slot is owned by
// the waiting side: the list installs its cancellation handler when the wait is queued and
// clears the slot only on the waiter's executor, just before the waiter resumes, so a thread
// that wakes a wait never touches a slot its owner may be emitting at the same moment. A
// wait cancelled while queued leaves the list and resumes with operation_aborted; one already
// taken from the list resumes as it was taken.
//
// At the shutdown of an execution context the waits queued from that context are dropped,
// as Asio does with its own pending operations: a waiting coroutine often owns (through its
// frame) the very object that holds the list.
//
// `mutex` guards the list and whatever its owner keeps beside it; the members that say so
// must be called with it held. Lists live in a shared_ptr (cancellation handlers and the
// shutdown service hold weak references).
#pragma once

#include <async_support/waiter.h>

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/query.hpp>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

namespace async_support::detail {

class WaitList;

// Knows every list that ever queued a wait from its context (weakly) and drops those waits
// when the context shuts down.
class WaitListService final : public boost::asio::execution_context::service {
public:
    using key_type = WaitListService;
    inline static boost::asio::execution_context::id id;

    explicit WaitListService(boost::asio::execution_context& context) : service(context) {}

    void add(WaitList* list, std::weak_ptr<WaitList> weak)
    {
        std::lock_guard lock(m_mutex);
        auto& known = m_lists[list];
        if (!known.expired()) return;
        known = std::move(weak);
        // Lists come and go; forget the dead ones now and then.
        if (m_lists.size() >= 2 * m_live_after_pruning + 16) {
            std::erase_if(m_lists, [](const auto& entry) { return entry.second.expired(); });
            m_live_after_pruning = m_lists.size();
        }
    }

private:
    void shutdown() override;

    std::mutex m_mutex;
    std::unordered_map<WaitList*, std::weak_ptr<WaitList>> m_lists;
    std::size_t m_live_after_pruning = 0;
};

class WaitList : public std::enable_shared_from_this<WaitList> {
public:
    using Wake = Waiter<boost::system::error_code>;

    WaitList() = default;
    WaitList(const WaitList&) = delete;
    WaitList& operator=(const WaitList&) = delete;

    mutable std::mutex mutex;

    // Queues the wait of `handler`. With `mutex` held.
    template <class Handler>
    void add(Handler handler)
    {
        auto slot = boost::asio::get_associated_cancellation_slot(handler);
        auto executor = boost::asio::get_associated_executor(handler);
        auto& context = boost::asio::query(executor, boost::asio::execution::context);
        const std::uint64_t number = m_next_number++;
        Wake wake(boost::asio::bind_executor(
            executor, [slot, handler = std::move(handler)](boost::system::error_code ec) mutable {
                if (slot.is_connected()) slot.clear();
                std::move(handler)(ec);
            }));
        m_waits.emplace(number, Entry{std::move(wake), &context});
        if (slot.is_connected()) {
            slot.assign([weak = weak_from_this(), number](boost::asio::cancellation_type) {
                if (auto list = weak.lock()) list->cancel(number);
            });
        }
        boost::asio::use_service<WaitListService>(context).add(this, weak_from_this());
    }

    // With `mutex` held.
    bool empty() const { return m_waits.empty(); }
    std::size_t size() const { return m_waits.size(); }

    // The oldest wait, taken from the list. With `mutex` held.
    std::optional<Wake> take_oldest()
    {
        if (m_waits.empty()) return std::nullopt;
        auto node = m_waits.extract(m_waits.begin());
        return std::move(node.mapped().wake);
    }

    // Every wait, oldest first. With `mutex` held.
    std::vector<Wake> take_all()
    {
        std::vector<Wake> taken;
        taken.reserve(m_waits.size());
        for (auto& [number, entry] : m_waits) taken.push_back(std::move(entry.wake));
        m_waits.clear();
        return taken;
    }

    // Resumes a taken wait, or a handler that never queued, on its executor. Without `mutex`.
    static void resume(Wake wake, boost::system::error_code ec) { std::move(wake).post(ec); }

private:
    friend class WaitListService;

    struct Entry {
        Wake wake;
        boost::asio::execution_context* context;
    };

    void cancel(std::uint64_t number)
    {
        std::unique_lock lock(mutex);
        auto it = m_waits.find(number);
        if (it == m_waits.end()) return;  // already taken: it resumes as it was taken
        Wake wake = std::move(it->second.wake);
        m_waits.erase(it);
        lock.unlock();
        resume(std::move(wake), boost::asio::error::operation_aborted);
    }

    std::vector<Wake> take_waits_of(const boost::asio::execution_context* context)
    {
        std::lock_guard lock(mutex);
        std::vector<Wake> taken;
        for (auto it = m_waits.begin(); it != m_waits.end();) {
            if (it->second.context == context) {
                taken.push_back(std::move(it->second.wake));
                it = m_waits.erase(it);
            } else {
                ++it;
            }
        }
        return taken;
    }

    std::map<std::uint64_t, Entry> m_waits;
    std::uint64_t m_next_number = 0;
};

inline void WaitListService::shutdown()
{
    std::vector<std::shared_ptr<WaitList>> lists;
    {
        std::lock_guard lock(m_mutex);
        for (auto& [pointer, weak] : m_lists) {
            if (auto list = weak.lock()) lists.push_back(std::move(list));
        }
        m_lists.clear();
    }
    std::vector<WaitList::Wake> dropped;
    for (auto& list : lists) {
        for (auto& wake : list->take_waits_of(&context())) dropped.push_back(std::move(wake));
    }
    // Destroyed here, outside every lock: a waiter's frame may own a list.
    dropped.clear();
}

}  // namespace async_support::detail
