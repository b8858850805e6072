// What the request service holds of messages it has not answered yet, summed over all
// connections: one budget that every connection's message storage is taken from, so that
// clients that send much and finish nothing cannot make the service hold more than it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <string_view>

namespace kestrune_delegate::ipc {

// Four messages of the largest size one connection may send (64 MiB) at once. The page's own
// messages are far smaller (the largest, a profile with its avatar, fits in one 16 MiB
// frame), so ordinary use never comes near it, while a client that fills it costs the service
// a quarter of a GiB at most instead of 64 MiB for every connection it opens.
inline constexpr std::size_t message_budget_bytes = 256 * 1024 * 1024;

// Messages up to this size may use the last sixteenth of a budget; larger ones leave it free
// for them, so that the page's ordinary requests still find room while other clients hold all
// the rest.
inline constexpr std::size_t small_message_bytes = 64 * 1024;

// Thread-safe: the connections take from it on their own strands.
class MessageBudget {
public:
    explicit MessageBudget(std::size_t limit) : m_limit(limit) {}
    MessageBudget(const MessageBudget&) = delete;
    MessageBudget& operator=(const MessageBudget&) = delete;

    // Takes `bytes` more for a message that then holds `message_bytes` in all; false, taking
    // nothing, when they do not fit.
    bool take(std::size_t bytes, std::size_t message_bytes);
    void give_back(std::size_t bytes);

    std::size_t limit() const { return m_limit; }
    std::size_t held() const { return m_held.load(); }
    // The most that was ever held at once.
    std::size_t most_held() const { return m_most_held.load(); }

private:
    const std::size_t m_limit;
    std::atomic<std::size_t> m_held{0};
    std::atomic<std::size_t> m_most_held{0};
};

// The bytes of one message as they arrive, in storage whose every byte (its whole capacity)
// is taken from a budget before it is allocated and given back when it is freed.
class BudgetedMessage {
public:
    explicit BudgetedMessage(MessageBudget& budget) : m_budget(budget) {}
    BudgetedMessage(const BudgetedMessage&) = delete;
    BudgetedMessage& operator=(const BudgetedMessage&) = delete;
    ~BudgetedMessage() { clear(); }

    // Grows the storage to `capacity` (above its size), keeping what it holds. The budget
    // pays for the old and the new storage while both may exist; false, with nothing
    // changed, when it refuses or the allocation fails.
    bool grow(std::size_t capacity);
    // Appends `bytes` that were written into the free space after the text.
    void added(std::size_t bytes) { m_size += bytes; }
    // Frees the storage and gives its bytes back.
    void clear();

    char* free_space() { return m_bytes.get() + m_size; }
    std::size_t free_bytes() const { return m_capacity - m_size; }
    std::size_t size() const { return m_size; }
    std::size_t capacity() const { return m_capacity; }
    std::string_view text() const { return {m_bytes.get(), m_size}; }

private:
    struct Free {
        void operator()(char* bytes) const { std::free(bytes); }
    };

    MessageBudget& m_budget;
    // Grown with realloc, which moves large blocks by remapping their pages instead of
    // copying them.
    std::unique_ptr<char, Free> m_bytes;
    std::size_t m_size = 0;
    std::size_t m_capacity = 0;
};

}  // namespace kestrune_delegate::ipc
