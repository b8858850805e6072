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
    // Byte by byte from the top, on 32-bit limbs (wasm32 has no wider product): t = 256 r +
    // byte, then r = t - q L with q = floor(t / 2^252). L lies just above 2^252, so q is the
    // true quotient or one more; in the second case r comes out negative and gets L back.
    constexpr std::uint32_t order[8] = {0x5cf5d3ed, 0x5812631a, 0xa2f79cd6, 0x14def9de, 0, 0, 0, 0x10000000};
    std::uint32_t r[9]{};
    for (int byte = 63; byte >= 0; --byte) {
        for (int i = 8; i > 0; --i) r[i] = (r[i] << 8) | (r[i - 1] >> 24);
        r[0] = (r[0] << 8) | wide[byte];
        const std::int64_t q = (r[7] >> 28) | (std::int64_t{r[8]} << 4);
        std::int64_t carry = 0;
        for (int i = 0; i < 9; ++i) {
            const std::int64_t value = std::int64_t{r[i]} - (i < 8 ? q * order[i] : 0) + carry;
            r[i] = static_cast<std::uint32_t>(value);
            carry = value >> 32;  // arithmetic: a borrow is -1 or less
        }
        if (carry < 0) {
            std::uint64_t sum = 0;
            for (int i = 0; i < 9; ++i) {
                sum += std::uint64_t{r[i]} + (i < 8 ? order[i] : 0);
                r[i] = static_cast<std::uint32_t>(sum);
                sum >>= 32;
            }
        }
    }
    Scalar result{};
    for (int i = 0; i < 32; ++i) result[i] = static_cast<std::uint8_t>(r[i / 4] >> (8 * (i % 4)));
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
