// A file descriptor that closes itself.
#pragma once

#include <unistd.h>

#include <utility>

namespace wasm_host::detail {

// Owns one descriptor, a negative number meaning none. Moving leaves -1 in the source, so two
// objects never close the same one, and reset can be repeated.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : m_fd(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(Descriptor&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept
    {
        // Without this test, moving an object onto itself would close its descriptor.
        if (this != &other) {
            reset();
            m_fd = std::exchange(other.m_fd, -1);
        }
        return *this;
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const { return m_fd; }
    void reset()
    {
        if (m_fd >= 0) close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd;
};

}  // namespace wasm_host::detail
