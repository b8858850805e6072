// BLAKE3 with 32-byte output: the hash Freenet uses for contract code and instance ids.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>

namespace freenet_keys {

using Hash32 = std::array<std::uint8_t, 32>;

Hash32 blake3(std::span<const std::uint8_t> input);

// Incremental form, for hashing a value made of several pieces without joining them.
class Blake3Hasher {
public:
    Blake3Hasher();
    ~Blake3Hasher();
    Blake3Hasher(const Blake3Hasher&) = delete;
    Blake3Hasher& operator=(const Blake3Hasher&) = delete;

    Blake3Hasher& update(std::span<const std::uint8_t> input);
    Hash32 finalize() const;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

}  // namespace freenet_keys
