// Memory that what is made of a message (a parsed request, say) allocates, held on the
// connection's meter, so that it is within the same budget as the bytes it came from. Each
// allocation is held before it is made and let go when it is freed; one the meter refuses fails
// as an allocation does, with std::bad_alloc. The meter outlives the resource and everything
// allocated from it.
#pragma once

#include <metered_transport/meter.h>

#include <cstddef>
#include <memory_resource>
#include <new>

namespace metered_transport {

class MeteredResource final : public std::pmr::memory_resource {
public:
    explicit MeteredResource(Meter& meter, std::pmr::memory_resource& upstream = *std::pmr::new_delete_resource())
        : m_meter(meter), m_upstream(upstream)
    {
    }
    MeteredResource(const MeteredResource&) = delete;
    MeteredResource& operator=(const MeteredResource&) = delete;

private:
    void* do_allocate(std::size_t bytes, std::size_t alignment) override
    {
        if (!m_meter.hold(bytes)) throw std::bad_alloc();
        try {
            return m_upstream.allocate(bytes, alignment);
        } catch (...) {
            m_meter.let_go(bytes);
            throw;
        }
    }
    void do_deallocate(void* pointer, std::size_t bytes, std::size_t alignment) override
    {
        m_upstream.deallocate(pointer, bytes, alignment);
        m_meter.let_go(bytes);
    }
    bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }

    Meter& m_meter;
    std::pmr::memory_resource& m_upstream;
};

}  // namespace metered_transport
