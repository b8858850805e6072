// An accept loop's guard against running out of file descriptors. Any local process can open
// connections faster than they end; a loop without a guard either gives up on the first
// failure or spins on it. The gate keeps some descriptors from the connections for the
// program's own work (its files, its outgoing connections, a sanitizer's probes), and while no
// descriptor is left for another connection it rests a moment and tries again, warning once
// each time they run out.
#pragma once

#include <async_support/completion.h>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <utility>

namespace async_support {

// How long accepting rests when no descriptor is left for another connection.
inline constexpr std::chrono::milliseconds accept_pause{100};

class AcceptGate {
public:
    // Counts one accepted connection against the descriptors' room until it goes away; it may
    // go away on any thread.
    class Slot {
    public:
        Slot() = default;
        explicit Slot(std::shared_ptr<std::atomic<std::size_t>> open) : m_open(std::move(open)) { ++*m_open; }
        Slot(Slot&& other) noexcept = default;
        Slot& operator=(Slot&& other) noexcept
        {
            release();
            m_open = std::move(other.m_open);
            return *this;
        }
        Slot(const Slot&) = delete;
        Slot& operator=(const Slot&) = delete;
        ~Slot() { release(); }

    private:
        void release()
        {
            if (m_open) --*m_open;
            m_open.reset();
        }
        std::shared_ptr<std::atomic<std::size_t>> m_open;
    };

    struct Accepted {
        boost::system::error_code error;  // set when the listener failed: no socket then
        boost::asio::ip::tcp::socket socket;
        Slot slot;
    };

    // `warn` hears what ran out, once each time the descriptors run out.
    using Warn = std::function<void(const std::string& shortage)>;

    AcceptGate(std::size_t reserved, Warn warn) : m_reserved(reserved), m_warn(std::move(warn)) {}

    // The next connection, its socket on `socket_executor`, with its slot; or the first failure
    // of the listener other than running out of descriptors (operation_aborted once the
    // listener is closed or a rest is cancelled). One accept loop awaits it at a time.
    boost::asio::awaitable<Accepted> accept(boost::asio::ip::tcp::acceptor& listener,
                                            const boost::asio::any_io_executor& socket_executor)
    {
        namespace asio = boost::asio;
        for (;;) {
            if (!listener.is_open()) co_return failed(asio::error::operation_aborted, socket_executor);
            std::string shortage;
            if (const std::size_t open = *m_open; open >= connection_room(m_reserved)) {
                shortage = std::to_string(open) + " connections open, all the descriptor limit leaves room for";
            } else {
                auto [ec, socket] = co_await listener.async_accept(socket_executor, use_awaitable_with_error_code);
                if (ec == asio::error::would_block || ec == asio::error::try_again) continue;
                if (!out_of_descriptors(ec)) {
                    if (ec) co_return Accepted{ec, std::move(socket), {}};
                    m_warned = false;
                    co_return Accepted{{}, std::move(socket), Slot(m_open)};
                }
                shortage = "out of file descriptors (" + ec.message() + ")";
            }
            if (!m_warned && m_warn) m_warn(shortage);
            m_warned = true;
            asio::steady_timer pause(listener.get_executor(), accept_pause);
            auto [cancelled] = co_await pause.async_wait(use_awaitable_with_error_code);
            if (cancelled) co_return failed(cancelled, socket_executor);
        }
    }

private:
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
    bool m_warned = false;  // since the last accepted connection
    std::shared_ptr<std::atomic<std::size_t>> m_open = std::make_shared<std::atomic<std::size_t>>(0);
};

// Runs `task` holding `slot`: the slot is given back when the task ends, however it ends.
inline boost::asio::awaitable<void> holding(AcceptGate::Slot slot, boost::asio::awaitable<void> task)
{
    const AcceptGate::Slot held = std::move(slot);
    co_await std::move(task);
}

}  // namespace async_support
