// Fixed-size secret buffers that are overwritten with zeros when they go away.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include <sodium.h>

namespace kestrune_delegate::keys {

template <std::size_t N>
class SecretBytes {
public:
    SecretBytes() = default;
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;
    // A move copies the bytes and wipes the source at once, so only one copy stays.
    SecretBytes(SecretBytes&& other) noexcept : m_bytes(other.m_bytes) { other.wipe(); }
    SecretBytes& operator=(SecretBytes&& other) noexcept
    {
        m_bytes = other.m_bytes;
        other.wipe();
        return *this;
    }
    ~SecretBytes() { wipe(); }

    void wipe() { sodium_memzero(m_bytes.data(), m_bytes.size()); }

    std::uint8_t* data() { return m_bytes.data(); }
    const std::uint8_t* data() const { return m_bytes.data(); }
    static constexpr std::size_t size() { return N; }
    std::span<std::uint8_t, N> span() { return m_bytes; }
    std::span<const std::uint8_t, N> span() const { return m_bytes; }

private:
    std::array<std::uint8_t, N> m_bytes{};
};

}  // namespace kestrune_delegate::keys
