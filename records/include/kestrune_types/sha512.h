// SHA-512 (FIPS 180-4), incremental. Allocates nothing and calls nothing outside itself, so it
// runs in the contract modules as it does natively.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace kestrune_types {

using Sha512Digest = std::array<std::uint8_t, 64>;

class Sha512 {
public:
    Sha512();
    void update(std::span<const std::uint8_t> data);
    // The digest of everything given so far; the object is then spent.
    Sha512Digest finish();

private:
    void compress(const std::uint8_t block[128]);

    std::array<std::uint64_t, 8> m_state;
    std::array<std::uint8_t, 128> m_block{};
    std::size_t m_block_used = 0;
    std::uint64_t m_total_bytes = 0;  // messages beyond 2^64 bytes do not occur here
};

Sha512Digest sha512(std::span<const std::uint8_t> data);

}  // namespace kestrune_types
