// One connection's share of a process's ByteBudget: everything the connection reads into memory
// or queues to send is held on its meter, taken from the budget before it is read or from when
// it is queued, and let go once it is handled or written. A connection whose meter refuses is
// closed by its owner.
//
// A meter may be given a way to make room in a full budget (the stand-in node closes the
// connection that holds the most); without one, a full budget refuses. Holding and letting go
// are thread-safe, so that a charge may end on another thread than the one that took it;
// close and moving belong to the connection's own executor.
#pragma once

#include <metered_transport/byte_budget.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <functional>
#include <limits>
#include <utility>

namespace metered_transport {

class Meter {
public:
    // Makes room in the budget for `bytes` that `asking` would hold, by closing other
    // connections; false when it cannot.
    using MakeRoom = std::function<bool(const Meter& asking, std::size_t bytes)>;
    // A share without a limit of its own: the budget bounds it.
    static constexpr std::size_t no_share = std::numeric_limits<std::size_t>::max();

    explicit Meter(ByteBudget& budget, std::size_t share = no_share, MakeRoom make_room = {})
        : m_budget(&budget), m_share(share), m_make_room(std::move(make_room))
    {
    }
    Meter(Meter&& other) noexcept
        : m_budget(other.m_budget),
          m_share(other.m_share),
          m_make_room(std::move(other.m_make_room)),
          m_held(other.m_held.exchange(0)),
          m_closed(other.m_closed.exchange(true))
    {
    }
    Meter(const Meter&) = delete;
    Meter& operator=(const Meter&) = delete;
    Meter& operator=(Meter&&) = delete;
    ~Meter() { close(); }

    // Holds `bytes` more, for something that then holds `whole_bytes` in all (a budget keeps
    // its last sixteenth for small things); false, holding nothing more, when they go beyond
    // the share, the budget has no room and none can be made, or the meter is closed.
    bool hold(std::size_t bytes, std::size_t whole_bytes = 0)
    {
        if (m_closed.load()) return false;
        if (bytes == 0) return true;
        if (bytes > m_share || m_held.load() > m_share - bytes) return false;
        while (!m_budget->take(bytes, std::max(bytes, whole_bytes))) {
            if (!m_make_room || !m_make_room(*this, bytes)) return false;
        }
        m_held.fetch_add(bytes);
        return true;
    }
    void let_go(std::size_t bytes)
    {
        if (bytes == 0 || m_closed.load()) return;
        m_held.fetch_sub(bytes);
        m_budget->give_back(bytes);
    }
    // Lets go of everything held; from then on the meter holds nothing.
    void close()
    {
        if (m_closed.exchange(true)) return;
        m_budget->give_back(m_held.exchange(0));
    }

    std::size_t held() const { return m_held.load(); }
    bool closed() const { return m_closed.load(); }
    ByteBudget& budget() const { return *m_budget; }

private:
    ByteBudget* m_budget;
    std::size_t m_share;
    MakeRoom m_make_room;
    std::atomic<std::size_t> m_held{0};
    std::atomic<bool> m_closed{false};
};

// Bytes held on a meter for as long as the charge lives: a reply queued until it is written,
// say. An empty charge (the meter refused) holds nothing. The meter outlives its charges.
class Charge {
public:
    Charge() = default;
    // Holds `bytes` on `meter`; empty when they do not fit.
    Charge(Meter& meter, std::size_t bytes)
    {
        if (meter.hold(bytes)) {
            m_meter = &meter;
            m_bytes = bytes;
        }
    }
    Charge(Charge&& other) noexcept
        : m_meter(std::exchange(other.m_meter, nullptr)), m_bytes(std::exchange(other.m_bytes, 0))
    {
    }
    Charge& operator=(Charge&& other) noexcept
    {
        release();
        m_meter = std::exchange(other.m_meter, nullptr);
        m_bytes = std::exchange(other.m_bytes, 0);
        return *this;
    }
    Charge(const Charge&) = delete;
    Charge& operator=(const Charge&) = delete;
    ~Charge() { release(); }

    explicit operator bool() const { return m_meter != nullptr; }

private:
    void release()
    {
        if (m_meter) m_meter->let_go(m_bytes);
        m_meter = nullptr;
        m_bytes = 0;
    }
    Meter* m_meter = nullptr;
    std::size_t m_bytes = 0;
};

}  // namespace metered_transport
