// An accept loop's guard against running out of file descriptors, and against connections that
// sit in their opening handshake. Any local process can open connections faster than they end;
// a loop without a guard either gives up on the first failure or spins on it, and a client
// that opens many connections and sends nothing would keep every descriptor, so that the page's
// own connection is never answered.
//
// The gate keeps some descriptors from the connections for the program's own work (its files,
// its outgoing connections, a sanitizer's probes). It counts the connections that have not
// completed their opening handshake: few may be in one at once, and when another arrives
// beyond them, or no descriptor is left for another connection, the one that has been in its
// handshake longest is shed (its socket closed) first. Only while no connection is in a
// handshake does accepting rest a moment and try again when descriptors run out; it warns
// once each time they run out.
#pragma once

#include <async_support/completion.h>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <functional>
#include <limits>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <sys/resource.h>
#include <utility>

namespace metered_transport {

// How long accepting rests when no descriptor is left for another connection and none can be
// shed.
inline constexpr std::chrono::milliseconds accept_pause{100};
// How long accepting waits for a shed connection's descriptor to come free.
inline constexpr std::chrono::milliseconds shed_pause{5};
// How many connections may be in their opening handshake at once.
inline constexpr std::size_t max_handshakes = 64;

class AcceptGate {
    struct Place;
    // What the gate and its slots share; they may live on different threads.
    struct Shared {
        std::mutex mutex;
        std::size_t open = 0;
        std::list<std::weak_ptr<Place>> in_handshake;  // oldest first
    };
    // One accepted connection's place. `shed` is set, used and cleared on the connection's
    // executor only.
    struct Place {
        boost::asio::any_io_executor executor;
        std::function<void()> shed;
    };

public:
    // One accepted connection's place among the descriptors, held by the connection's task
    // until it ends; while its handshake is under way, the connection may be shed.
    class Slot {
    public:
        Slot() = default;
        Slot(std::shared_ptr<Shared> shared, boost::asio::any_io_executor executor)
            : m_shared(std::move(shared)), m_place(std::make_shared<Place>(Place{std::move(executor), {}}))
        {
            const std::lock_guard lock(m_shared->mutex);
            ++m_shared->open;
            m_shared->in_handshake.push_back(m_place);
        }
        Slot(Slot&& other) noexcept = default;
        Slot& operator=(Slot&& other) noexcept
        {
            release();
            m_shared = std::move(other.m_shared);
            m_place = std::move(other.m_place);
            return *this;
        }
        Slot(const Slot&) = delete;
        Slot& operator=(const Slot&) = delete;
        ~Slot() { release(); }

        // While the handshake is under way, shedding the connection calls `shed` on the
        // connection's executor; an empty function (or handshake_done) ends that.
        void on_shed(std::function<void()> shed)
        {
            if (m_place) m_place->shed = std::move(shed);
        }
        // The handshake completed: the connection is no longer shed.
        void handshake_done()
        {
            if (!m_place) return;
            m_place->shed = nullptr;
            const std::lock_guard lock(m_shared->mutex);
            forget_handshake();
        }

    private:
        void forget_handshake()
        {
            auto& list = m_shared->in_handshake;
            list.remove_if([this](const std::weak_ptr<Place>& place) { return place.lock() == m_place; });
        }
        // On the connection's executor, where the connection's task ends.
        void release()
        {
            if (!m_shared) return;
            m_place->shed = nullptr;
            {
                const std::lock_guard lock(m_shared->mutex);
                --m_shared->open;
                forget_handshake();
            }
            m_shared.reset();
            m_place.reset();
        }
        std::shared_ptr<Shared> m_shared;
        std::shared_ptr<Place> m_place;
    };

    struct Accepted {
        boost::system::error_code error;  // set when the listener failed: no socket then
        boost::asio::ip::tcp::socket socket;
        Slot slot;
    };

    // `warn` hears what ran out, once each time the descriptors run out.
    using Warn = std::function<void(const std::string& shortage)>;

    AcceptGate(std::size_t reserved, Warn warn) : m_reserved(reserved), m_warn(std::move(warn)) {}

    // The next connection, its socket on `socket_executor`, with its slot (in its handshake
    // until the slot says otherwise); or the first failure of the listener other than running
    // out of descriptors (operation_aborted once the listener is closed or a rest is
    // cancelled). One accept loop awaits it at a time.
    boost::asio::awaitable<Accepted> accept(boost::asio::ip::tcp::acceptor& listener,
                                            const boost::asio::any_io_executor& socket_executor)
    {
        namespace asio = boost::asio;
        using async_support::use_awaitable_with_error_code;
        for (;;) {
            if (!listener.is_open()) co_return failed(asio::error::operation_aborted, socket_executor);
            std::string shortage;
            const std::size_t room = connection_room(m_reserved);
            if (const std::size_t open = open_count(); open >= room) {
                shortage = std::to_string(open) + " connections open, all the descriptor limit leaves room for";
            } else {
                // Once well below the limit again, the next shortage is a new one.
                if (open <= room - room / 4) m_warned = false;
                auto [ec, socket] = co_await listener.async_accept(socket_executor, use_awaitable_with_error_code);
                if (ec == asio::error::would_block || ec == asio::error::try_again) continue;
                if (!out_of_descriptors(ec)) {
                    if (ec) co_return Accepted{ec, std::move(socket), {}};
                    Slot slot(m_shared, socket_executor);
                    if (handshake_count() > max_handshakes) shed_oldest_handshake();
                    co_return Accepted{{}, std::move(socket), std::move(slot)};
                }
                shortage = "out of file descriptors (" + ec.message() + ")";
            }
            if (!m_warned && m_warn) m_warn(shortage);
            m_warned = true;
            const bool shed = shed_oldest_handshake();
            asio::steady_timer pause(listener.get_executor(), shed ? shed_pause : accept_pause);
            auto [cancelled] = co_await pause.async_wait(use_awaitable_with_error_code);
            if (cancelled) co_return failed(cancelled, socket_executor);
        }
    }

private:
    std::size_t open_count() const
    {
        const std::lock_guard lock(m_shared->mutex);
        return m_shared->open;
    }
    std::size_t handshake_count() const
    {
        const std::lock_guard lock(m_shared->mutex);
        return m_shared->in_handshake.size();
    }

    // Sheds the connection longest in its handshake, if any is: its `shed` runs on its own
    // executor (and not at all if its handshake completes first).
    bool shed_oldest_handshake()
    {
        std::shared_ptr<Place> oldest;
        {
            const std::lock_guard lock(m_shared->mutex);
            while (!oldest && !m_shared->in_handshake.empty()) {
                oldest = m_shared->in_handshake.front().lock();
                m_shared->in_handshake.pop_front();
            }
        }
        if (!oldest) return false;
        boost::asio::post(oldest->executor, [oldest] {
            if (!oldest->shed) return;
            auto shed = std::move(oldest->shed);
            oldest->shed = nullptr;
            shed();
        });
        return true;
    }

    // How many connections the descriptor limit leaves room for when `reserved` are kept back
    // (half of them under a limit too low for that), read again at every accept so that a
    // limit lowered while the program runs counts too.
    static std::size_t connection_room(std::size_t reserved)
    {
        rlimit limit{};
        if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
            return std::numeric_limits<std::size_t>::max();
        }
        const auto descriptors = static_cast<std::size_t>(limit.rlim_cur);
        return descriptors > 2 * reserved ? descriptors - reserved : descriptors / 2;
    }

    // Out of file descriptors, for the process or the whole system: the connection stays in
    // the listener's queue until one is free again.
    static bool out_of_descriptors(const boost::system::error_code& ec)
    {
        return ec == boost::asio::error::no_descriptors || ec == boost::system::errc::too_many_files_open_in_system;
    }

    static Accepted failed(boost::system::error_code error, const boost::asio::any_io_executor& executor)
    {
        return Accepted{error, boost::asio::ip::tcp::socket(executor), {}};
    }

    std::size_t m_reserved;
    Warn m_warn;
    bool m_warned = false;  // since the descriptors last ran out
    std::shared_ptr<Shared> m_shared = std::make_shared<Shared>();
};

}  // namespace metered_transport
