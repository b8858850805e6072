// Arithmetic modulo p = 2^255 - 19 on ten signed limbs (the ref10 representation): limb i
// weighs 2^ceil(25.5 i), even limbs hold 26 bits and odd limbs 25. Products use 64-bit
// integers only, which wasm32 has natively; it is the arithmetic of the contract modules.
//
// Bounds: after mul, square and from_bytes |even limb| <= 2^25 and |odd limb| <= 2^24 plus a
// little; add and sub do not carry, and mul accepts limbs up to 2^27, so at most four such
// values may be summed before a product.
#pragma once

#include <kestrune_types/ed25519.h>

#include <array>
#include <cstdint>

namespace kestrune_types::detail {

struct Field10 {
    using Element = Limbs10;
    using Encoded = std::array<std::uint8_t, 32>;  // a field element in its 32-byte little-endian form
    using Wide = std::array<std::int64_t, 10>;

    static constexpr int limb_bits(int i) { return i % 2 == 0 ? 26 : 25; }

    static constexpr Element carry(Wide h)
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
        Element result;
        for (int i = 0; i < 10; ++i) result.limbs[i] = static_cast<std::int32_t>(h[i]);
        return result;
    }

    static constexpr Wide widen(const Element& f)
    {
        Wide wide{};
        for (int i = 0; i < 10; ++i) wide[i] = f.limbs[i];
        return wide;
    }

    static constexpr Element small(std::int32_t value)
    {
        Element result;
        result.limbs[0] = value;
        return result;
    }

    static constexpr Element add(const Element& a, const Element& b)
    {
        Element result;
        for (int i = 0; i < 10; ++i) result.limbs[i] = a.limbs[i] + b.limbs[i];
        return result;
    }

    static constexpr Element sub(const Element& a, const Element& b)
    {
        Element result;
        for (int i = 0; i < 10; ++i) result.limbs[i] = a.limbs[i] - b.limbs[i];
        return result;
    }

    static constexpr Element neg(const Element& a) { return sub(Element{}, a); }

    static constexpr Element mul(const Element& a, const Element& b)
    {
        // f_i g_j lands at limb i + j; both odd meet half a bit too high (factor 2), and at
        // 2^255 and above the product wraps around with the factor 19 (2^255 = 19 mod p).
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
        Wide h{};
        h[0] = f0 * g0 + f1_2 * g9_19 + f2 * g8_19 + f3_2 * g7_19 + f4 * g6_19 + f5_2 * g5_19 + f6 * g4_19 +
               f7_2 * g3_19 + f8 * g2_19 + f9_2 * g1_19;
        h[1] = f0 * g1 + f1 * g0 + f2 * g9_19 + f3 * g8_19 + f4 * g7_19 + f5 * g6_19 + f6 * g5_19 + f7 * g4_19 +
               f8 * g3_19 + f9 * g2_19;
        h[2] = f0 * g2 + f1_2 * g1 + f2 * g0 + f3_2 * g9_19 + f4 * g8_19 + f5_2 * g7_19 + f6 * g6_19 + f7_2 * g5_19 +
               f8 * g4_19 + f9_2 * g3_19;
        h[3] = f0 * g3 + f1 * g2 + f2 * g1 + f3 * g0 + f4 * g9_19 + f5 * g8_19 + f6 * g7_19 + f7 * g6_19 + f8 * g5_19 +
               f9 * g4_19;
        h[4] = f0 * g4 + f1_2 * g3 + f2 * g2 + f3_2 * g1 + f4 * g0 + f5_2 * g9_19 + f6 * g8_19 + f7_2 * g7_19 +
               f8 * g6_19 + f9_2 * g5_19;
        h[5] = f0 * g5 + f1 * g4 + f2 * g3 + f3 * g2 + f4 * g1 + f5 * g0 + f6 * g9_19 + f7 * g8_19 + f8 * g7_19 +
               f9 * g6_19;
        h[6] = f0 * g6 + f1_2 * g5 + f2 * g4 + f3_2 * g3 + f4 * g2 + f5_2 * g1 + f6 * g0 + f7_2 * g9_19 + f8 * g8_19 +
               f9_2 * g7_19;
        h[7] = f0 * g7 + f1 * g6 + f2 * g5 + f3 * g4 + f4 * g3 + f5 * g2 + f6 * g1 + f7 * g0 + f8 * g9_19 + f9 * g8_19;
        h[8] = f0 * g8 + f1_2 * g7 + f2 * g6 + f3_2 * g5 + f4 * g4 + f5_2 * g3 + f6 * g2 + f7_2 * g1 + f8 * g0 +
               f9_2 * g9_19;
        h[9] = f0 * g9 + f1 * g8 + f2 * g7 + f3 * g6 + f4 * g5 + f5 * g4 + f6 * g3 + f7 * g2 + f8 * g1 + f9 * g0;
        return carry(h);
    }

    static constexpr Element square(const Element& a)
    {
        // The terms of mul with f = g, each pair f_i f_j (i != j) once and doubled. The doubled
        // and the scaled operands are made once: the wasm32 interpreter does not share them.
        const auto [f0, f1, f2, f3, f4, f5, f6, f7, f8, f9] = widen(a);
        const std::int64_t f0_2 = 2 * f0;
        const std::int64_t f1_2 = 2 * f1;
        const std::int64_t f2_2 = 2 * f2;
        const std::int64_t f3_2 = 2 * f3;
        const std::int64_t f4_2 = 2 * f4;
        const std::int64_t f5_2 = 2 * f5;
        const std::int64_t f6_2 = 2 * f6;
        const std::int64_t f7_2 = 2 * f7;
        const std::int64_t f5_38 = 38 * f5;
        const std::int64_t f6_19 = 19 * f6;
        const std::int64_t f7_38 = 38 * f7;
        const std::int64_t f8_19 = 19 * f8;
        const std::int64_t f9_38 = 38 * f9;
        Wide h{};
        h[0] = f0 * f0 + f1_2 * f9_38 + f2_2 * f8_19 + f3_2 * f7_38 + f4_2 * f6_19 + f5 * f5_38;
        h[1] = f0_2 * f1 + f2 * f9_38 + f3_2 * f8_19 + f4 * f7_38 + f5_2 * f6_19;
        h[2] = f0_2 * f2 + f1_2 * f1 + f3_2 * f9_38 + f4_2 * f8_19 + f5_2 * f7_38 + f6 * f6_19;
        h[3] = f0_2 * f3 + f1_2 * f2 + f4 * f9_38 + f5_2 * f8_19 + f6 * f7_38;
        h[4] = f0_2 * f4 + f1_2 * f3_2 + f2 * f2 + f5_2 * f9_38 + f6_2 * f8_19 + f7 * f7_38;
        h[5] = f0_2 * f5 + f1_2 * f4 + f2_2 * f3 + f6 * f9_38 + f7_2 * f8_19;
        h[6] = f0_2 * f6 + f1_2 * f5_2 + f2_2 * f4 + f3_2 * f3 + f7_2 * f9_38 + f8 * f8_19;
        h[7] = f0_2 * f7 + f1_2 * f6 + f2_2 * f5 + f3_2 * f4 + f8 * f9_38;
        h[8] = f0_2 * f8 + f1_2 * f7_2 + f2_2 * f6 + f3_2 * f5_2 + f4 * f4 + f9 * f9_38;
        h[9] = f0_2 * f9 + f1_2 * f8 + f2_2 * f7 + f3_2 * f6 + f4_2 * f5;
        return carry(h);
    }

    // The 255 low bits of 32 little-endian bytes; the top bit is ignored. Values at or above
    // p are taken as they are, that is modulo p. The limbs come out carried.
    static constexpr Element from_bytes(const Encoded& bytes)
    {
        Wide wide{};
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
        return carry(wide);
    }

    // The canonical encoding: the value reduced below p, little-endian.
    static constexpr Encoded to_bytes(const Element& f)
    {
        Wide h = widen(carry(widen(f)));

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

        Encoded bytes{};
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
};

}  // namespace kestrune_types::detail
