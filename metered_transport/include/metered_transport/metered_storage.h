// The bytes of one message as they arrive, in storage whose every byte (its whole capacity) is
// held on the connection's meter before it is allocated and let go when it is freed. The
// message's address space is reserved whole, up to its limit, when it first grows, and made
// writable page by page as it grows: growing copies nothing and needs no second block beside
// the first, and freeing gives the pages back to the system at once, where an allocator would
// keep them.
#pragma once

#include <metered_transport/meter.h>

#include <async_support/completion.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>

#include <algorithm>
#include <cstddef>
#include <string_view>
#include <sys/mman.h>
#include <tuple>
#include <unistd.h>

namespace metered_transport {

class MeteredStorage {
public:
    MeteredStorage(Meter& meter, std::size_t most_bytes) : m_meter(meter), m_most(most_bytes) {}
    MeteredStorage(const MeteredStorage&) = delete;
    MeteredStorage& operator=(const MeteredStorage&) = delete;
    ~MeteredStorage() { clear(); }

    // Grows the storage to at least `capacity` (whole pages, at most the message's limit),
    // keeping what it holds; false, with nothing changed, when the meter refuses, the limit is
    // passed or the system has no memory for it.
    bool grow(std::size_t capacity)
    {
        if (capacity <= m_capacity) return true;
        if (capacity > m_most) return false;
        capacity = whole_pages(capacity);
        const std::size_t more = capacity - m_capacity;
        if (!m_meter.hold(more, capacity)) return false;
        if (m_bytes == nullptr) {
            void* reserved = ::mmap(nullptr, whole_pages(m_most), PROT_NONE,
                                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
            if (reserved == MAP_FAILED) {
                m_meter.let_go(more);
                return false;
            }
            m_bytes = static_cast<char*>(reserved);
        }
        if (::mprotect(m_bytes + m_capacity, more, PROT_READ | PROT_WRITE) != 0) {
            m_meter.let_go(more);
            return false;
        }
        m_capacity = capacity;
        return true;
    }
    // Grows the storage for `more` bytes beyond what it holds and for what the frame under way
    // still brings, `frame_left` as the stream guesses it: at most doubling (from a page), so
    // that what the other side makes it take follows what it has sent, not what a frame header
    // announces.
    bool grow_for(std::size_t more, std::size_t frame_left)
    {
        const std::size_t needed = m_size + more;
        const std::size_t capacity = std::min({std::max(2 * m_capacity, whole_pages(1)), needed + frame_left, m_most});
        return grow(std::max(capacity, needed));
    }
    // Appends `bytes` that were written into the free space after the text.
    void added(std::size_t bytes) { m_size += bytes; }
    // Empties the storage for the next message: what it grew to beyond its first page goes
    // back to the system and is let go of, while the first page stays, held, so that a short
    // message costs no call to the system.
    void empty_out()
    {
        m_size = 0;
        const std::size_t first = whole_pages(1);
        if (m_capacity <= first) return;
        ::madvise(m_bytes + first, m_capacity - first, MADV_DONTNEED);
        ::mprotect(m_bytes + first, m_capacity - first, PROT_NONE);
        m_meter.let_go(m_capacity - first);
        m_capacity = first;
    }
    // Frees the storage and lets go of its bytes.
    void clear()
    {
        if (m_bytes != nullptr) ::munmap(m_bytes, whole_pages(m_most));
        m_meter.let_go(m_capacity);
        m_bytes = nullptr;
        m_size = 0;
        m_capacity = 0;
    }

    char* free_space() { return m_bytes + m_size; }
    std::size_t free_bytes() const { return m_capacity - m_size; }
    std::size_t size() const { return m_size; }
    std::size_t capacity() const { return m_capacity; }
    std::string_view text() const { return {m_bytes, m_size}; }

private:
    static std::size_t whole_pages(std::size_t bytes)
    {
        static const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        return (bytes + page - 1) / page * page;
    }

    Meter& m_meter;
    const std::size_t m_most;
    char* m_bytes = nullptr;  // the reserved address space, once the storage first grew
    std::size_t m_size = 0;
    std::size_t m_capacity = 0;  // writable, from m_bytes on
};

// Reads the next bytes of the current message of `stream` into the free space of `storage`,
// which its bytes were held for when it grew; `storage` has free space.
template <class WebSocketStream>
boost::asio::awaitable<std::tuple<boost::system::error_code, std::size_t>> read_some(WebSocketStream& stream,
                                                                                     MeteredStorage& storage)
{
    auto [ec, size] = co_await stream.async_read_some(boost::asio::buffer(storage.free_space(), storage.free_bytes()),
                                                      async_support::use_awaitable_with_error_code);
    if (!ec) storage.added(size);
    co_return std::tuple{ec, size};
}

// Reads the next message of `stream` whole into `storage`, emptied first and grown as the bytes
// come (see grow_for): the error of the stream, or no_buffer_space when the storage cannot grow
// (its meter refuses, or the message would pass the storage's limit).
template <class WebSocketStream>
boost::asio::awaitable<boost::system::error_code> read_message(WebSocketStream& stream, MeteredStorage& storage)
{
    storage.empty_out();
    do {
        if (storage.free_bytes() == 0 && !storage.grow_for(1, stream.read_size_hint(1)))
            co_return boost::asio::error::no_buffer_space;
        // A named value: g++ 12 destroys a temporary awaitable in a co_await expression twice.
        auto reading = read_some(stream, storage);
        auto [ec, size] = co_await std::move(reading);
        if (ec) co_return ec;
    } while (!stream.is_message_done());
    co_return boost::system::error_code{};
}

}  // namespace metered_transport
