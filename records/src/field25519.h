// Arithmetic modulo p = 2^255 - 19 on ten signed limbs (the ref10 representation): limb i
// weighs 2^ceil(25.5 i), even limbs hold 26 bits and odd limbs 25. Products use 64-bit
// integers only, which wasm32 has natively.
//
// Bounds: after mul (and everything built on it) |even limb| <= 2^25 and |odd limb| <= 2^24
// plus a little; add and sub do not carry, and mul accepts limbs up to 2^27, so at most four
// such values may be summed before a product. Everything is constexpr so that constant points
// are computed by the compiler.
#pragma once

#include <kestrune_types/ed25519.h>

#include <array>
#include <cstdint>

namespace kestrune_types::detail {

using Fe = FieldElement;
using Fe32 = std::array<std::uint8_t, 32>;

constexpr int limb_bits(int i) { return i % 2 == 0 ? 26 : 25; }

constexpr Fe fe_carry(std::array<std::int64_t, 10> h)
{
    for (int i = 0; i < 10; ++i) {
        const int bits = limb_bits(i);
        const std::int64_t carry = (h[i] + (std::int64_t{1} << (bits - 1))) >> bits;
        h[i] -= carry * (std::int64_t{1} << bits);
        if (i < 9)
            h[i + 1] += carry;
        else
            h[0] += carry * 19;
    }
    const std::int64_t carry = (h[0] + (std::int64_t{1} << 25)) >> 26;
    h[0] -= carry * (std::int64_t{1} << 26);
    h[1] += carry;
    Fe result;
    for (int i = 0; i < 10; ++i) result.limbs[i] = static_cast<std::int32_t>(h[i]);
    return result;
}

constexpr Fe fe_small(std::int32_t value)
{
    Fe result;
    result.limbs[0] = value;
    return result;
}

constexpr Fe fe_add(const Fe& a, const Fe& b)
{
    Fe result;
    for (int i = 0; i < 10; ++i) result.limbs[i] = a.limbs[i] + b.limbs[i];
    return result;
}

constexpr Fe fe_sub(const Fe& a, const Fe& b)
{
    Fe result;
    for (int i = 0; i < 10; ++i) result.limbs[i] = a.limbs[i] - b.limbs[i];
    return result;
}

constexpr Fe fe_neg(const Fe& a) { return fe_sub(Fe{}, a); }

constexpr std::array<std::int64_t, 10> widen(const Fe& f)
{
    std::array<std::int64_t, 10> wide{};
    for (int i = 0; i < 10; ++i) wide[i] = f.limbs[i];
    return wide;
}

constexpr Fe fe_mul(const Fe& a, const Fe& b)
{
    // f_i g_j lands at limb i + j; both odd meet half a bit too high (factor 2), and at 2^255
    // and above the product wraps around with the factor 19 (2^255 = 19 mod p).
    const auto [f0, f1, f2, f3, f4, f5, f6, f7, f8, f9] = widen(a);
    const std::int64_t f1_2 = 2 * f1;
    const std::int64_t f3_2 = 2 * f3;
    const std::int64_t f5_2 = 2 * f5;
    const std::int64_t f7_2 = 2 * f7;
    const std::int64_t f9_2 = 2 * f9;
    const auto [g0, g1, g2, g3, g4, g5, g6, g7, g8, g9] = widen(b);
    const std::int64_t g1_19 = 19 * g1;
    const std::int64_t g2_19 = 19 * g2;
    const std::int64_t g3_19 = 19 * g3;
    const std::int64_t g4_19 = 19 * g4;
    const std::int64_t g5_19 = 19 * g5;
    const std::int64_t g6_19 = 19 * g6;
    const std::int64_t g7_19 = 19 * g7;
    const std::int64_t g8_19 = 19 * g8;
    const std::int64_t g9_19 = 19 * g9;
    std::array<std::int64_t, 10> h{};
    h[0] = f0 * g0 + f1_2 * g9_19 + f2 * g8_19 + f3_2 * g7_19 + f4 * g6_19 + f5_2 * g5_19
           + f6 * g4_19 + f7_2 * g3_19 + f8 * g2_19 + f9_2 * g1_19;
    h[1] = f0 * g1 + f1 * g0 + f2 * g9_19 + f3 * g8_19 + f4 * g7_19 + f5 * g6_19 + f6 * g5_19
           + f7 * g4_19 + f8 * g3_19 + f9 * g2_19;
    h[2] = f0 * g2 + f1_2 * g1 + f2 * g0 + f3_2 * g9_19 + f4 * g8_19 + f5_2 * g7_19 + f6 * g6_19
           + f7_2 * g5_19 + f8 * g4_19 + f9_2 * g3_19;
    h[3] = f0 * g3 + f1 * g2 + f2 * g1 + f3 * g0 + f4 * g9_19 + f5 * g8_19 + f6 * g7_19 + f7 * g6_19
           + f8 * g5_19 + f9 * g4_19;
    h[4] = f0 * g4 + f1_2 * g3 + f2 * g2 + f3_2 * g1 + f4 * g0 + f5_2 * g9_19 + f6 * g8_19
           + f7_2 * g7_19 + f8 * g6_19 + f9_2 * g5_19;
    h[5] = f0 * g5 + f1 * g4 + f2 * g3 + f3 * g2 + f4 * g1 + f5 * g0 + f6 * g9_19 + f7 * g8_19
           + f8 * g7_19 + f9 * g6_19;
    h[6] = f0 * g6 + f1_2 * g5 + f2 * g4 + f3_2 * g3 + f4 * g2 + f5_2 * g1 + f6 * g0 + f7_2 * g9_19
           + f8 * g8_19 + f9_2 * g7_19;
    h[7] = f0 * g7 + f1 * g6 + f2 * g5 + f3 * g4 + f4 * g3 + f5 * g2 + f6 * g1 + f7 * g0
           + f8 * g9_19 + f9 * g8_19;
    h[8] = f0 * g8 + f1_2 * g7 + f2 * g6 + f3_2 * g5 + f4 * g4 + f5_2 * g3 + f6 * g2 + f7_2 * g1
           + f8 * g0 + f9_2 * g9_19;
    h[9] = f0 * g9 + f1 * g8 + f2 * g7 + f3 * g6 + f4 * g5 + f5 * g4 + f6 * g3 + f7 * g2 + f8 * g1
           + f9 * g0;
    return fe_carry(h);
}

constexpr Fe fe_square(const Fe& a)
{
    const auto [f0, f1, f2, f3, f4, f5, f6, f7, f8, f9] = widen(a);
    std::array<std::int64_t, 10> h{};
    h[0] = f0 * f0 + 76 * f1 * f9 + 38 * f2 * f8 + 76 * f3 * f7 + 38 * f4 * f6 + 38 * f5 * f5;
    h[1] = 2 * f0 * f1 + 38 * f2 * f9 + 38 * f3 * f8 + 38 * f4 * f7 + 38 * f5 * f6;
    h[2] = 2 * f0 * f2 + 2 * f1 * f1 + 76 * f3 * f9 + 38 * f4 * f8 + 76 * f5 * f7 + 19 * f6 * f6;
    h[3] = 2 * f0 * f3 + 2 * f1 * f2 + 38 * f4 * f9 + 38 * f5 * f8 + 38 * f6 * f7;
    h[4] = 2 * f0 * f4 + 4 * f1 * f3 + f2 * f2 + 76 * f5 * f9 + 38 * f6 * f8 + 38 * f7 * f7;
    h[5] = 2 * f0 * f5 + 2 * f1 * f4 + 2 * f2 * f3 + 38 * f6 * f9 + 38 * f7 * f8;
    h[6] = 2 * f0 * f6 + 4 * f1 * f5 + 2 * f2 * f4 + 2 * f3 * f3 + 76 * f7 * f9 + 19 * f8 * f8;
    h[7] = 2 * f0 * f7 + 2 * f1 * f6 + 2 * f2 * f5 + 2 * f3 * f4 + 38 * f8 * f9;
    h[8] = 2 * f0 * f8 + 4 * f1 * f7 + 2 * f2 * f6 + 4 * f3 * f5 + f4 * f4 + 38 * f9 * f9;
    h[9] = 2 * f0 * f9 + 2 * f1 * f8 + 2 * f2 * f7 + 2 * f3 * f6 + 2 * f4 * f5;
    return fe_carry(h);
}

constexpr Fe fe_square_times(Fe f, int times)
{
    for (int i = 0; i < times; ++i) f = fe_square(f);
    return f;
}

// z^(2^250 - 1), and z^11 on the way: the common part of inversion and square roots.
struct Pow250 {
    Fe z_2_250_minus_1;
    Fe z11;
};

constexpr Pow250 fe_pow_2_250_minus_1(const Fe& z)
{
    const Fe z2 = fe_square(z);
    const Fe z9 = fe_mul(fe_square_times(z2, 2), z);
    const Fe z11 = fe_mul(z9, z2);
    const Fe z_5 = fe_mul(fe_square(z11), z9);                  // 2^5 - 1
    const Fe z_10 = fe_mul(fe_square_times(z_5, 5), z_5);       // 2^10 - 1
    const Fe z_20 = fe_mul(fe_square_times(z_10, 10), z_10);    // 2^20 - 1
    const Fe z_40 = fe_mul(fe_square_times(z_20, 20), z_20);    // 2^40 - 1
    const Fe z_50 = fe_mul(fe_square_times(z_40, 10), z_10);    // 2^50 - 1
    const Fe z_100 = fe_mul(fe_square_times(z_50, 50), z_50);   // 2^100 - 1
    const Fe z_200 = fe_mul(fe_square_times(z_100, 100), z_100);  // 2^200 - 1
    const Fe z_250 = fe_mul(fe_square_times(z_200, 50), z_50);  // 2^250 - 1
    return {z_250, z11};
}

// z^(p - 2) = z^(2^255 - 21), the inverse of z (0 for 0).
constexpr Fe fe_invert(const Fe& z)
{
    const Pow250 pow = fe_pow_2_250_minus_1(z);
    return fe_mul(fe_square_times(pow.z_2_250_minus_1, 5), pow.z11);
}

// z^((p - 5) / 8) = z^(2^252 - 3), the core of a square root.
constexpr Fe fe_pow_p58(const Fe& z)
{
    const Pow250 pow = fe_pow_2_250_minus_1(z);
    return fe_mul(fe_square_times(pow.z_2_250_minus_1, 2), z);
}

// The 255 low bits of 32 little-endian bytes; the top bit is ignored. Values at or above p
// are taken as they are, that is modulo p. The limbs come out carried.
constexpr Fe fe_from_bytes(const Fe32& bytes)
{
    std::array<std::int64_t, 10> wide{};
    int position = 0;
    for (int i = 0; i < 10; ++i) {
        const int bits = limb_bits(i);
        std::uint32_t value = 0;
        for (int b = 0; b < bits; ++b) {
            const int bit = position + b;
            value |= static_cast<std::uint32_t>((bytes[bit / 8] >> (bit % 8)) & 1) << b;
        }
        wide[i] = value;
        position += bits;
    }
    return fe_carry(wide);
}

// The canonical encoding: the value reduced below p, little-endian.
constexpr Fe32 fe_to_bytes(const Fe& f)
{
    std::array<std::int64_t, 10> h = widen(fe_carry(widen(f)));

    // q = floor(h / p), which is -1, 0 or 1 for carried limbs; then h - q p.
    std::int64_t q = (19 * h[9] + (std::int64_t{1} << 24)) >> 25;
    for (int i = 0; i < 10; ++i) q = (h[i] + q) >> limb_bits(i);
    h[0] += 19 * q;
    for (int i = 0; i < 9; ++i) {
        const std::int64_t carry = h[i] >> limb_bits(i);
        h[i + 1] += carry;
        h[i] -= carry * (std::int64_t{1} << limb_bits(i));
    }
    h[9] &= (std::int64_t{1} << 25) - 1;  // drops q * 2^255

    Fe32 bytes{};
    std::uint64_t pending = 0;
    int pending_bits = 0;
    int out = 0;
    for (int i = 0; i < 10; ++i) {
        pending |= static_cast<std::uint64_t>(h[i]) << pending_bits;
        pending_bits += limb_bits(i);
        while (pending_bits >= 8) {
            bytes[out++] = static_cast<std::uint8_t>(pending);
            pending >>= 8;
            pending_bits -= 8;
        }
    }
    bytes[out] = static_cast<std::uint8_t>(pending);
    return bytes;
}

constexpr bool fe_is_zero(const Fe& f)
{
    const Fe32 bytes = fe_to_bytes(f);
    for (std::uint8_t byte : bytes)
        if (byte != 0) return false;
    return true;
}

// The sign of x in a point encoding: the lowest bit of its canonical value.
constexpr bool fe_is_negative(const Fe& f) { return (fe_to_bytes(f)[0] & 1) != 0; }

constexpr Fe32 hex32(const char* hex)
{
    auto nibble = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
    Fe32 bytes{};
    for (int i = 0; i < 32; ++i) bytes[i] = static_cast<std::uint8_t>(nibble(hex[2 * i]) << 4 | nibble(hex[2 * i + 1]));
    return bytes;
}

// Constants, from their little-endian encodings.
inline constexpr Fe fe_d = fe_from_bytes(hex32("a3785913ca4deb75abd841414d0a700098e879777940c78c73fe6f2bee6c0352"));
inline constexpr Fe fe_2d = fe_from_bytes(hex32("59f1b226949bd6eb56b183829a14e00030d1f3eef2808e19e7fcdf56dcd90624"));
inline constexpr Fe fe_sqrt_m1 = fe_from_bytes(hex32("b0a00e4a271beec478e42fad0618432fa7d7fb3d99004d2b0bdfc14f8024832b"));

}  // namespace kestrune_types::detail
