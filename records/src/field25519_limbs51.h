// Arithmetic modulo p = 2^255 - 19 on five unsigned limbs of 51 bits, limb i weighing 2^(51 i),
// with 64 x 64 -> 128-bit products: a quarter of the partial products of ten limbs. Only for
// compilers that have unsigned __int128 (64-bit targets).
//
// Bounds: a value is "carried" when its limbs are below 2^51 plus a little (2^52 at most), as
// mul, square, sub, neg and from_bytes leave them. add does not carry: the sum of two carried
// values is fine for sub (its subtrahend must stay below 4p limb by limb) and mul and square
// accept limbs below 2^54, so up to four carried values may be summed before a product.
#pragma once

#include <kestrune_types/ed25519.h>

#include <array>
#include <cstdint>

#ifdef __SIZEOF_INT128__

namespace kestrune_types::detail {

struct Field51 {
    using Element = Limbs51;
    using Encoded = std::array<std::uint8_t, 32>;  // a field element in its 32-byte little-endian form
    using u128 = unsigned __int128;

    static constexpr std::uint64_t mask = (std::uint64_t{1} << 51) - 1;

    // Limbs below 2^51 each but the lowest, which takes the wrapped top carry (times 19).
    static constexpr Element carry(Element h)
    {
        auto& l = h.limbs;
        l[1] += l[0] >> 51;
        l[0] &= mask;
        l[2] += l[1] >> 51;
        l[1] &= mask;
        l[3] += l[2] >> 51;
        l[2] &= mask;
        l[4] += l[3] >> 51;
        l[3] &= mask;
        l[0] += 19 * (l[4] >> 51);
        l[4] &= mask;
        return h;
    }

    // Carries five column sums of at most 2^117 into a carried element.
    static constexpr Element carry_wide(u128 r0, u128 r1, u128 r2, u128 r3, u128 r4)
    {
        r1 += r0 >> 51;
        r2 += r1 >> 51;
        r3 += r2 >> 51;
        r4 += r3 >> 51;
        const u128 low = (r0 & mask) + (r4 >> 51) * 19;
        Element h;
        h.limbs[0] = static_cast<std::uint64_t>(low) & mask;
        h.limbs[1] = (static_cast<std::uint64_t>(r1) & mask) + static_cast<std::uint64_t>(low >> 51);
        h.limbs[2] = static_cast<std::uint64_t>(r2) & mask;
        h.limbs[3] = static_cast<std::uint64_t>(r3) & mask;
        h.limbs[4] = static_cast<std::uint64_t>(r4) & mask;
        return h;
    }

    static constexpr Element small(std::int32_t value)
    {
        // A negative value is p plus it, which is carried too.
        const std::int64_t wide = value;
        Element magnitude;
        magnitude.limbs[0] = static_cast<std::uint64_t>(wide < 0 ? -wide : wide);
        return wide < 0 ? sub(Element{}, magnitude) : magnitude;
    }

    static constexpr Element add(const Element& a, const Element& b)
    {
        Element result;
        for (int i = 0; i < 5; ++i) result.limbs[i] = a.limbs[i] + b.limbs[i];
        return result;
    }

    // a + 4p - b, carried: no limb goes below zero while b's limbs stay under those of 4p.
    static constexpr Element sub(const Element& a, const Element& b)
    {
        constexpr std::uint64_t four_p_low = 4 * ((std::uint64_t{1} << 51) - 19);
        constexpr std::uint64_t four_p_high = 4 * mask;
        Element result;
        result.limbs[0] = a.limbs[0] + four_p_low - b.limbs[0];
        for (int i = 1; i < 5; ++i) result.limbs[i] = a.limbs[i] + four_p_high - b.limbs[i];
        return carry(result);
    }

    static constexpr Element neg(const Element& a) { return sub(Element{}, a); }

    static constexpr u128 product(std::uint64_t a, std::uint64_t b) { return static_cast<u128>(a) * b; }

    static constexpr Element mul(const Element& a, const Element& b)
    {
        // a_i b_j lands at limb i + j; at 2^255 and above it wraps around with the factor 19.
        const auto [a0, a1, a2, a3, a4] = a.limbs;
        const auto [b0, b1, b2, b3, b4] = b.limbs;
        const std::uint64_t b1_19 = 19 * b1;
        const std::uint64_t b2_19 = 19 * b2;
        const std::uint64_t b3_19 = 19 * b3;
        const std::uint64_t b4_19 = 19 * b4;
        const u128 r0 = product(a0, b0) + product(a1, b4_19) + product(a2, b3_19) + product(a3, b2_19) +
                        product(a4, b1_19);
        const u128 r1 = product(a0, b1) + product(a1, b0) + product(a2, b4_19) + product(a3, b3_19) +
                        product(a4, b2_19);
        const u128 r2 = product(a0, b2) + product(a1, b1) + product(a2, b0) + product(a3, b4_19) + product(a4, b3_19);
        const u128 r3 = product(a0, b3) + product(a1, b2) + product(a2, b1) + product(a3, b0) + product(a4, b4_19);
        const u128 r4 = product(a0, b4) + product(a1, b3) + product(a2, b2) + product(a3, b1) + product(a4, b0);
        return carry_wide(r0, r1, r2, r3, r4);
    }

    static constexpr Element square(const Element& a)
    {
        // The terms of mul with a = b, each pair a_i a_j (i != j) once and doubled.
        const auto [a0, a1, a2, a3, a4] = a.limbs;
        const std::uint64_t a0_2 = 2 * a0;
        const std::uint64_t a1_2 = 2 * a1;
        const std::uint64_t a2_2 = 2 * a2;
        const std::uint64_t a3_2 = 2 * a3;
        const std::uint64_t a3_19 = 19 * a3;
        const std::uint64_t a4_19 = 19 * a4;
        const u128 r0 = product(a0, a0) + product(a1_2, a4_19) + product(a2_2, a3_19);
        const u128 r1 = product(a0_2, a1) + product(a2_2, a4_19) + product(a3, a3_19);
        const u128 r2 = product(a0_2, a2) + product(a1, a1) + product(a3_2, a4_19);
        const u128 r3 = product(a0_2, a3) + product(a1_2, a2) + product(a4, a4_19);
        const u128 r4 = product(a0_2, a4) + product(a1_2, a3) + product(a2, a2);
        return carry_wide(r0, r1, r2, r3, r4);
    }

    // The 255 low bits of 32 little-endian bytes; the top bit is ignored. Values at or above
    // p are taken as they are, that is modulo p.
    static constexpr Element from_bytes(const Encoded& bytes)
    {
        std::uint64_t words[4]{};
        for (int i = 0; i < 32; ++i) words[i / 8] |= std::uint64_t{bytes[i]} << (8 * (i % 8));
        Element result;
        result.limbs[0] = words[0] & mask;
        result.limbs[1] = (words[0] >> 51 | words[1] << 13) & mask;
        result.limbs[2] = (words[1] >> 38 | words[2] << 26) & mask;
        result.limbs[3] = (words[2] >> 25 | words[3] << 39) & mask;
        result.limbs[4] = (words[3] >> 12) & mask;
        return result;
    }

    // The canonical encoding: the value reduced below p, little-endian.
    static constexpr Encoded to_bytes(const Element& f)
    {
        // Twice carried, the value lies below 2p; q = floor((h + 19) / 2^255) is then 1 exactly
        // when h >= p, and h + 19 q - q 2^255 is the value below p.
        Element h = carry(carry(f));
        auto& l = h.limbs;
        std::uint64_t q = (l[0] + 19) >> 51;
        for (int i = 1; i < 5; ++i) q = (l[i] + q) >> 51;
        l[0] += 19 * q;
        for (int i = 0; i < 4; ++i) {
            l[i + 1] += l[i] >> 51;
            l[i] &= mask;
        }
        l[4] &= mask;  // drops q * 2^255

        const std::uint64_t words[4] = {
            l[0] | l[1] << 51,
            l[1] >> 13 | l[2] << 38,
            l[2] >> 26 | l[3] << 25,
            l[3] >> 39 | l[4] << 12,
        };
        Encoded bytes{};
        for (int i = 0; i < 32; ++i) bytes[i] = static_cast<std::uint8_t>(words[i / 8] >> (8 * (i % 8)));
        return bytes;
    }
};

}  // namespace kestrune_types::detail

#endif
