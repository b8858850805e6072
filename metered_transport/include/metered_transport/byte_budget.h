// What a program holds for its clients, summed over every connection: one budget that each
// connection takes from before it reads bytes into memory or queues bytes to send, and gives
// back once they are handled or written, so that clients that send much, finish nothing or read
// nothing cannot make the program hold more than it.
#pragma once

#include <atomic>
#include <cstddef>

namespace metered_transport {

// Takes of this size may use the last sixteenth of a budget; larger ones leave it free for
// them, so that ordinary small requests and replies still find room while other clients hold
// all the rest.
inline constexpr std::size_t small_take_bytes = 64 * 1024;

// Thread-safe: connections take from it on their own strands.
class ByteBudget {
public:
    explicit ByteBudget(std::size_t limit) : m_limit(limit) {}
    ByteBudget(const ByteBudget&) = delete;
    ByteBudget& operator=(const ByteBudget&) = delete;

    // Takes `bytes` more for something that then holds `whole_bytes` in all; false, taking
    // nothing, when they do not fit.
    bool take(std::size_t bytes, std::size_t whole_bytes)
    {
        const std::size_t room = whole_bytes <= small_take_bytes ? m_limit : m_limit - m_limit / 16;
        std::size_t held = m_held.load();
        do {
            if (bytes > room || held > room - bytes) return false;
        } while (!m_held.compare_exchange_weak(held, held + bytes));
        std::size_t most = m_most_held.load();
        while (most < held + bytes && !m_most_held.compare_exchange_weak(most, held + bytes)) {
        }
        return true;
    }
    void give_back(std::size_t bytes) { m_held.fetch_sub(bytes); }

    std::size_t limit() const { return m_limit; }
    std::size_t held() const { return m_held.load(); }
    // The most that was ever held at once.
    std::size_t most_held() const { return m_most_held.load(); }

private:
    const std::size_t m_limit;
    std::atomic<std::size_t> m_held{0};
    std::atomic<std::size_t> m_most_held{0};
};

}  // namespace metered_transport
