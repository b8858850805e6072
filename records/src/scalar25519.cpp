#include "scalar25519.h"

namespace kestrune_types::detail {

namespace {

using Limbs = std::array<std::uint64_t, 4>;

constexpr Limbs group_order = {0x5812631a5cf5d3ed, 0x14def9dea2f79cd6, 0, 0x1000000000000000};

Limbs load(const Scalar& scalar)
{
    Limbs limbs{};
    for (int i = 0; i < 32; ++i) limbs[i / 8] |= std::uint64_t{scalar[i]} << (8 * (i % 8));
    return limbs;
}

bool below_order(const Limbs& value)
{
    for (int i = 3; i >= 0; --i)
        if (value[i] != group_order[i]) return value[i] < group_order[i];
    return false;
}

}  // namespace

bool scalar_is_canonical(const Scalar& scalar) { return below_order(load(scalar)); }

Scalar scalar_reduce(const std::array<std::uint8_t, 64>& wide)
{
    // Bit by bit from the top: r = 2r + bit, less L when that reaches L. r stays below L,
    // so 2r + 1 fits 254 bits.
    Limbs r{};
    for (int bit = 511; bit >= 0; --bit) {
        for (int i = 3; i > 0; --i) r[i] = (r[i] << 1) | (r[i - 1] >> 63);
        r[0] = (r[0] << 1) | ((wide[bit / 8] >> (bit % 8)) & 1);
        if (!below_order(r)) {
            std::uint64_t borrow = 0;
            for (int i = 0; i < 4; ++i) {
                const std::uint64_t subtrahend = group_order[i] + borrow;
                const bool wraps = subtrahend < borrow || r[i] < subtrahend;
                r[i] -= subtrahend;
                borrow = wraps ? 1 : 0;
            }
        }
    }
    Scalar result{};
    for (int i = 0; i < 32; ++i) result[i] = static_cast<std::uint8_t>(r[i / 8] >> (8 * (i % 8)));
    return result;
}

std::array<std::int8_t, 256> scalar_naf(const Scalar& scalar, int width)
{
    const Limbs limbs = load(scalar);
    const int window_mask = (1 << width) - 1;
    const int half = 1 << (width - 1);
    auto window_at = [&](int position) {
        const int word = position / 64;
        const int shift = position % 64;
        std::uint64_t bits = limbs[word] >> shift;
        if (shift > 64 - width && word < 3) bits |= limbs[word + 1] << (64 - shift);
        return static_cast<int>(bits) & window_mask;
    };
    std::array<std::int8_t, 256> naf{};
    int carry = 0;
    int position = 0;
    while (position < 256) {
        const int bit = window_at(position) & 1;
        if (bit == carry) {
            ++position;
            continue;
        }
        // bit + carry is odd here, so the window's value is odd.
        const int window = window_at(position) + carry;
        if (window < half) {
            naf[position] = static_cast<std::int8_t>(window);
            carry = 0;
        } else {
            naf[position] = static_cast<std::int8_t>(window - 2 * half);
            carry = 1;
        }
        position += width;
    }
    return naf;
}

}  // namespace kestrune_types::detail
