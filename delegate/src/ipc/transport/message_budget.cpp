/*
 * Grows a message in place: the first grow reserves address space for the largest size and each
 * grow opens more of its pages, so bytes already stored never move.
 */
#include "ipc/transport/message_budget.h"

#include <sys/mman.h>
#include <unistd.h>

namespace kestrune_delegate::ipc {

namespace {

std::size_t whole_pages(std::size_t bytes)
{
    static const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    // With 4096-byte pages, 5000 becomes 8192 and 4096 stays 4096.
    return (bytes + page - 1) / page * page;
}

}  // namespace

bool BudgetedMessage::grow(std::size_t capacity)
{
    if (capacity <= m_capacity) return true;
    if (capacity > m_most) return false;
    // May pass m_most, but not the reservation, which is rounded the same way.
    capacity = whole_pages(capacity);
    const std::size_t more = capacity - m_capacity;
    if (!m_budget.take(more, capacity)) return false;
    if (m_bytes == nullptr) {
        void* reserved = ::mmap(nullptr, whole_pages(m_most), PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                                -1, 0);
        if (reserved == MAP_FAILED) {
            m_budget.give_back(more);
            return false;
        }
        m_bytes = static_cast<char*>(reserved);
    }
    if (::mprotect(m_bytes + m_capacity, more, PROT_READ | PROT_WRITE) != 0) {
        // The reservation stays mapped for a later grow or clear.
        m_budget.give_back(more);
        return false;
    }
    m_capacity = capacity;
    return true;
}

void BudgetedMessage::clear()
{
    // Unmaps the full reserved length; m_capacity would leave the unopened tail mapped.
    if (m_bytes != nullptr) ::munmap(m_bytes, whole_pages(m_most));
    m_budget.give_back(m_capacity);
    m_bytes = nullptr;
    m_size = 0;
    m_capacity = 0;
}

}  // namespace kestrune_delegate::ipc
