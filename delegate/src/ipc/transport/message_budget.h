// What the request service holds of messages it has not answered yet and of replies it has not
// written yet, summed over all connections: one budget that every connection's message storage
// and queued replies are taken from, so that clients that send much, finish nothing or read
// nothing cannot make the service hold more than it.
#pragma once

#include <metered_transport/byte_budget.h>

#include <cstddef>
#include <string_view>

namespace kestrune_delegate::ipc {

// Four messages of the largest size one connection may send (64 MiB) at once. The page's own
// messages are far smaller (the largest, a profile with its avatar, fits in one 16 MiB
// frame), so ordinary use never comes near it, while a client that fills it costs the service
// a quarter of a GiB at most instead of 64 MiB for every connection it opens.
inline constexpr std::size_t message_budget_bytes = 256 * 1024 * 1024;

// The budget is the service's metered transport budget: the messages' storage and the replies
// until they are written take from it.
using MessageBudget = metered_transport::ByteBudget;

// The bytes of one message as they arrive, in storage whose every byte (its whole capacity) is
// taken from a budget before it is allocated and given back when it is freed. The message's
// address space is reserved whole, up to its limit, when it first grows, and made writable
// page by page as it grows: growing copies nothing and needs no second block beside the first,
// and freeing gives the pages back to the system at once, where an allocator would keep them.
class BudgetedMessage {
public:
    BudgetedMessage(MessageBudget& budget, std::size_t most_bytes) : m_budget(budget), m_most(most_bytes) {}
    BudgetedMessage(const BudgetedMessage&) = delete;
    BudgetedMessage& operator=(const BudgetedMessage&) = delete;
    ~BudgetedMessage() { clear(); }

    // Grows the storage to at least `capacity` (whole pages, at most the message's limit),
    // keeping what it holds; false, with nothing changed, when the budget refuses, the limit
    // is passed or the system has no memory for it.
    bool grow(std::size_t capacity);
    // Appends `bytes` that were written into the free space after the text.
    void added(std::size_t bytes) { m_size += bytes; }
    // Frees the storage and gives its bytes back.
    void clear();

    char* free_space() { return m_bytes + m_size; }
    std::size_t free_bytes() const { return m_capacity - m_size; }
    std::size_t size() const { return m_size; }
    std::size_t capacity() const { return m_capacity; }
    std::string_view text() const { return {m_bytes, m_size}; }

private:
    MessageBudget& m_budget;
    const std::size_t m_most;
    char* m_bytes = nullptr;  // the reserved address space, once the storage first grew
    std::size_t m_size = 0;
    std::size_t m_capacity = 0;  // writable, from m_bytes on
};

}  // namespace kestrune_delegate::ipc
