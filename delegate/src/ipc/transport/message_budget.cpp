#include "ipc/transport/message_budget.h"

namespace kestrune_delegate::ipc {

bool MessageBudget::take(std::size_t bytes, std::size_t message_bytes)
{
    const std::size_t room = message_bytes <= small_message_bytes ? m_limit : m_limit - m_limit / 16;
    std::size_t held = m_held.load();
    do {
        if (bytes > room || held > room - bytes) return false;
    } while (!m_held.compare_exchange_weak(held, held + bytes));
    std::size_t most = m_most_held.load();
    while (most < held + bytes && !m_most_held.compare_exchange_weak(most, held + bytes)) {
    }
    return true;
}

void MessageBudget::give_back(std::size_t bytes) { m_held.fetch_sub(bytes); }

bool BudgetedMessage::grow(std::size_t capacity)
{
    if (capacity <= m_capacity) return true;
    if (!m_budget.take(capacity, capacity)) return false;
    char* grown = static_cast<char*>(std::realloc(m_bytes.get(), capacity));
    if (grown == nullptr) {
        m_budget.give_back(capacity);
        return false;
    }
    (void)m_bytes.release();  // realloc has freed or kept it; `grown` holds the bytes now
    m_bytes.reset(grown);
    m_budget.give_back(m_capacity);
    m_capacity = capacity;
    return true;
}

void BudgetedMessage::clear()
{
    m_bytes.reset();
    m_budget.give_back(m_capacity);
    m_size = 0;
    m_capacity = 0;
}

}  // namespace kestrune_delegate::ipc
