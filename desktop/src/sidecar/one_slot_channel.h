// A channel that holds one value: a sender waits until the receiver has taken the previous
// value, so a slow receiver slows the producers instead of growing a queue. The channel
// closes for the receiver when the last sender is gone; once the receiver is gone, sending
// drops the value.
#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>

namespace kestrune_desktop::sidecar {

template <typename T>
class OneSlotChannel {
public:
    explicit OneSlotChannel(int senders) : m_senders(senders) {}

    // Thread-safe. Blocks while the slot is full and the receiver is alive.
    void send(T value)
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return !m_slot || !m_receiver_alive; });
        if (!m_receiver_alive) return;
        m_slot = std::move(value);
        m_changed.notify_all();
    }

    // Thread-safe. Called once by each sender when it has nothing more to send.
    void sender_done()
    {
        std::lock_guard lock(m_mutex);
        --m_senders;
        m_changed.notify_all();
    }

    // The next value, or std::nullopt once every sender is done and the slot is empty.
    std::optional<T> receive()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_slot || m_senders == 0; });
        if (!m_slot) return std::nullopt;
        std::optional<T> value = std::move(m_slot);
        m_slot.reset();
        m_changed.notify_all();
        return value;
    }

    // Called when the receiving end is dropped: senders stop waiting and drop their values.
    void receiver_gone()
    {
        std::lock_guard lock(m_mutex);
        m_receiver_alive = false;
        m_slot.reset();
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::optional<T> m_slot;
    int m_senders;
    bool m_receiver_alive = true;
};

}  // namespace kestrune_desktop::sidecar
