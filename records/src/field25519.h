// Arithmetic modulo p = 2^255 - 19 on either representation of a field element: the fe_
// functions below take a Limbs51 or a Limbs10 and use its arithmetic (field25519_limbs51.h,
// field25519_limbs10.h). FieldElement, and with it `Field`, is the one this build computes in;
// the other is compiled natively too, so that tests can hold the two against each other.
// Everything is constexpr so that constant points are computed by the compiler.
#pragma once

#include "field25519_limbs10.h"
#include "field25519_limbs51.h"

#include <kestrune_types/ed25519.h>

#include <array>
#include <cstdint>

namespace kestrune_types::detail {

using Fe32 = std::array<std::uint8_t, 32>;

template <typename Fe>
struct ArithmeticOf;
template <>
struct ArithmeticOf<Limbs10> {
    using type = Field10;
};
#ifdef __SIZEOF_INT128__
template <>
struct ArithmeticOf<Limbs51> {
    using type = Field51;
};
#endif
template <typename Fe>
using Arithmetic = typename ArithmeticOf<Fe>::type;

using Fe = FieldElement;
using Field = Arithmetic<FieldElement>;

template <typename E>
constexpr E fe_small(std::int32_t value)
{
    return Arithmetic<E>::small(value);
}

template <typename E>
constexpr E fe_from_bytes(const Fe32& bytes)
{
    return Arithmetic<E>::from_bytes(bytes);
}

template <typename E>
constexpr E fe_add(const E& a, const E& b)
{
    return Arithmetic<E>::add(a, b);
}

template <typename E>
constexpr E fe_sub(const E& a, const E& b)
{
    return Arithmetic<E>::sub(a, b);
}

template <typename E>
constexpr E fe_neg(const E& a)
{
    return Arithmetic<E>::neg(a);
}

template <typename E>
constexpr E fe_mul(const E& a, const E& b)
{
    return Arithmetic<E>::mul(a, b);
}

template <typename E>
constexpr E fe_square(const E& a)
{
    return Arithmetic<E>::square(a);
}

// The canonical encoding: the value reduced below p, little-endian.
template <typename E>
constexpr Fe32 fe_to_bytes(const E& f)
{
    return Arithmetic<E>::to_bytes(f);
}

template <typename E>
constexpr E fe_square_times(E f, int times)
{
    for (int i = 0; i < times; ++i) f = fe_square(f);
    return f;
}

// z^(2^250 - 1), and z^11 on the way: the common part of inversion and square roots.
template <typename E>
struct Pow250 {
    E z_2_250_minus_1;
    E z11;
};

template <typename E>
constexpr Pow250<E> fe_pow_2_250_minus_1(const E& z)
{
    const E z2 = fe_square(z);
    const E z9 = fe_mul(fe_square_times(z2, 2), z);
    const E z11 = fe_mul(z9, z2);
    const E z_5 = fe_mul(fe_square(z11), z9);                    // 2^5 - 1
    const E z_10 = fe_mul(fe_square_times(z_5, 5), z_5);         // 2^10 - 1
    const E z_20 = fe_mul(fe_square_times(z_10, 10), z_10);      // 2^20 - 1
    const E z_40 = fe_mul(fe_square_times(z_20, 20), z_20);      // 2^40 - 1
    const E z_50 = fe_mul(fe_square_times(z_40, 10), z_10);      // 2^50 - 1
    const E z_100 = fe_mul(fe_square_times(z_50, 50), z_50);     // 2^100 - 1
    const E z_200 = fe_mul(fe_square_times(z_100, 100), z_100);  // 2^200 - 1
    const E z_250 = fe_mul(fe_square_times(z_200, 50), z_50);    // 2^250 - 1
    return {z_250, z11};
}

// z^(p - 2) = z^(2^255 - 21), the inverse of z (0 for 0).
template <typename E>
constexpr E fe_invert(const E& z)
{
    const Pow250<E> pow = fe_pow_2_250_minus_1(z);
    return fe_mul(fe_square_times(pow.z_2_250_minus_1, 5), pow.z11);
}

// z^((p - 5) / 8) = z^(2^252 - 3), the core of a square root.
template <typename E>
constexpr E fe_pow_p58(const E& z)
{
    const Pow250<E> pow = fe_pow_2_250_minus_1(z);
    return fe_mul(fe_square_times(pow.z_2_250_minus_1, 2), z);
}

template <typename E>
constexpr bool fe_is_zero(const E& f)
{
    const Fe32 bytes = fe_to_bytes(f);
    for (std::uint8_t byte : bytes)
        if (byte != 0) return false;
    return true;
}

// The sign of x in a point encoding: the lowest bit of its canonical value.
template <typename E>
constexpr bool fe_is_negative(const E& f)
{
    return (fe_to_bytes(f)[0] & 1) != 0;
}

constexpr Fe32 hex32(const char* hex)
{
    auto nibble = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
    Fe32 bytes{};
    for (int i = 0; i < 32; ++i) bytes[i] = static_cast<std::uint8_t>(nibble(hex[2 * i]) << 4 | nibble(hex[2 * i + 1]));
    return bytes;
}

// Constants, from their little-endian encodings.
template <typename E>
inline constexpr E fe_d = fe_from_bytes<E>(hex32("a3785913ca4deb75abd841414d0a700098e879777940c78c73fe6f2bee6c0352"));
template <typename E>
inline constexpr E fe_2d = fe_from_bytes<E>(hex32("59f1b226949bd6eb56b183829a14e00030d1f3eef2808e19e7fcdf56dcd90624"));
template <typename E>
inline constexpr E fe_sqrt_m1 =
    fe_from_bytes<E>(hex32("b0a00e4a271beec478e42fad0618432fa7d7fb3d99004d2b0bdfc14f8024832b"));

}  // namespace kestrune_types::detail
