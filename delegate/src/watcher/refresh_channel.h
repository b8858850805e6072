// The post watcher's refresh channel: a bounded queue of signals that carry no data, through
// which the request service nudges the watcher after a follow or an unfollow.
//
// Sending never waits and never reports: a signal sent while the queue is full, or after the
// receiver is gone, is dropped. Once every sender is gone no more signals come; the receiver
// simply waits on. Thread-safe: senders and the receiver may be used from any thread.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <memory>
#include <utility>

namespace kestrune_delegate::watcher {

class RefreshReceiver;

// The sending side, kept by the request service. Copies share the channel.
class WatcherHandle {
public:
    // Puts one signal in the channel without waiting, or drops it (queue full, receiver gone).
    void refresh() const;

    struct State;

private:
    friend std::pair<WatcherHandle, RefreshReceiver> make_refresh_channel(std::size_t);
    explicit WatcherHandle(std::shared_ptr<State> state) : m_state(std::move(state)) {}

    std::shared_ptr<State> m_state;
};

// The receiving side, owned by the watcher task.
class RefreshReceiver {
public:
    RefreshReceiver(RefreshReceiver&& other) noexcept = default;
    RefreshReceiver& operator=(RefreshReceiver&&) = delete;
    ~RefreshReceiver();

    // Whether at least one signal is queued.
    bool ready() const;
    // Takes every queued signal at once (a burst is handled once); the number taken.
    std::size_t take_all();
    // Returns once a signal is queued (without taking it), or when the awaiting coroutine is
    // cancelled. One wait at a time.
    boost::asio::awaitable<void> wait();

private:
    friend std::pair<WatcherHandle, RefreshReceiver> make_refresh_channel(std::size_t);
    explicit RefreshReceiver(std::shared_ptr<WatcherHandle::State> state) : m_state(std::move(state)) {}

    std::shared_ptr<WatcherHandle::State> m_state;
};

inline constexpr std::size_t refresh_capacity = 8;

// A new channel with room for `capacity` signals.
std::pair<WatcherHandle, RefreshReceiver> make_refresh_channel(std::size_t capacity = refresh_capacity);

}  // namespace kestrune_delegate::watcher
