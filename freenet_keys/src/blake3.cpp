/*
 * Wraps the BLAKE3 C library behind a private State, which keeps its header out of the public one.
 * The one-shot function runs through the same hasher, so both forms share one path.
 */
#include <freenet_keys/blake3.h>

#include <blake3.h>

namespace freenet_keys {

struct Blake3Hasher::State {
    blake3_hasher hasher;
};

Hash32 blake3(std::span<const std::uint8_t> input) { return Blake3Hasher().update(input).finalize(); }

Blake3Hasher::Blake3Hasher() : m_state(std::make_unique<State>()) { blake3_hasher_init(&m_state->hasher); }

// Defined here because unique_ptr needs the complete State to delete it.
Blake3Hasher::~Blake3Hasher() = default;

Blake3Hasher& Blake3Hasher::update(std::span<const std::uint8_t> input)
{
    blake3_hasher_update(&m_state->hasher, input.data(), input.size());
    return *this;
}

Hash32 Blake3Hasher::finalize() const
{
    Hash32 out;
    blake3_hasher_finalize(&m_state->hasher, out.data(), out.size());
    return out;
}

}  // namespace freenet_keys
