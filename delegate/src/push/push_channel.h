// The push channel: a broadcast channel of JSON values. Every value sent reaches every
// receiver that existed when it was sent; the channel keeps the most recent `capacity` values,
// and a receiver that falls further behind loses the oldest and learns on its next receive how
// many it missed. Sending never waits. Thread-safe: the sender may be used from any task.
#pragma once

#include <async_support/doorbell.h>

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <memory>
#include <variant>

namespace kestrune_delegate::push {

class PushReceiver;

using PushValue = std::shared_ptr<const boost::json::value>;

class PushSender {
public:
    static constexpr std::size_t default_capacity = 64;

    // A new channel without receivers: values sent before the first subscribe reach nobody.
    explicit PushSender(std::size_t capacity = default_capacity);

    void send(boost::json::value value) const;
    // A receiver that gets every value sent from now on.
    PushReceiver subscribe() const;
    // The number of receivers alive now (one per connected page).
    std::size_t receiver_count() const;

    struct State;

private:
    std::shared_ptr<State> m_state;
};

class PushReceiver {
public:
    struct Lagged {
        std::uint64_t missed;
    };
    using Message = std::variant<PushValue, Lagged>;

    PushReceiver(PushReceiver&& other) noexcept;
    PushReceiver& operator=(PushReceiver&&) = delete;
    PushReceiver(const PushReceiver&) = delete;
    ~PushReceiver();

    // The next value, or how many values were lost since the last receive. Waits for a value;
    // the wait ends with operation_aborted (thrown) when the awaiting coroutine is cancelled.
    // One receive at a time per receiver.
    boost::asio::awaitable<Message> receive();

private:
    friend class PushSender;
    PushReceiver(std::shared_ptr<PushSender::State> state, std::shared_ptr<async_support::Doorbell> doorbell,
                 std::uint64_t next);

    std::shared_ptr<PushSender::State> m_state;
    std::shared_ptr<async_support::Doorbell> m_doorbell;  // rung by every send
    std::uint64_t m_next;                                 // sequence number of the next value this receiver wants
};

}  // namespace kestrune_delegate::push
