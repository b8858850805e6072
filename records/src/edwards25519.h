// The twisted Edwards curve -x^2 + y^2 = 1 + d x^2 y^2 over GF(2^255 - 19), with the point
// forms of ref10: extended (X:Y:Z:T) for additions, projective (X:Y:Z) for doubling chains,
// completed ((X:Z),(Y:T)) as the result of either operation, and cached (Y+X, Y-X, Z, 2dT,
// declared with the verifying key that keeps them) for points that are added many times. Each form is a template on the
// field element type (field25519.h), so that both representations can compute the same points.
#pragma once

#include "field25519.h"

#include <optional>

namespace kestrune_types::detail {

template <typename E>
using Point = ExtendedPoint<E>;

template <typename E>
struct ProjectivePoint {
    E x, y, z;
};

template <typename E>
struct CompletedPoint {
    E x, y, z, t;
};

// The cached form of a point scaled to Z = 1, for constant tables: one product less per
// addition.
template <typename E>
struct AffineCachedPoint {
    E y_plus_x, y_minus_x, t2d;
};

template <typename E>
constexpr ProjectivePoint<E> identity_projective()
{
    return {E{}, fe_small<E>(1), fe_small<E>(1)};
}

template <typename E>
constexpr Point<E> to_extended(const CompletedPoint<E>& p)
{
    return {fe_mul(p.x, p.t), fe_mul(p.y, p.z), fe_mul(p.z, p.t), fe_mul(p.x, p.y)};
}

template <typename E>
constexpr ProjectivePoint<E> to_projective(const CompletedPoint<E>& p)
{
    return {fe_mul(p.x, p.t), fe_mul(p.y, p.z), fe_mul(p.z, p.t)};
}

template <typename E>
constexpr ProjectivePoint<E> to_projective(const Point<E>& p)
{
    return {p.x, p.y, p.z};
}

template <typename E>
constexpr CachedPoint<E> to_cached(const Point<E>& p)
{
    return {fe_add(p.y, p.x), fe_sub(p.y, p.x), p.z, fe_mul(p.t, fe_2d<E>)};
}

template <typename E>
constexpr Point<E> negate(const Point<E>& p)
{
    return {fe_neg(p.x), p.y, p.z, fe_neg(p.t)};
}

template <typename E>
constexpr CompletedPoint<E> double_point(const ProjectivePoint<E>& p)
{
    const E xx = fe_square(p.x);
    const E yy = fe_square(p.y);
    const E zz2 = fe_add(fe_square(p.z), fe_square(p.z));
    const E sum_squared = fe_square(fe_add(p.x, p.y));
    const E y3 = fe_add(yy, xx);
    const E z3 = fe_sub(yy, xx);
    return {fe_sub(sum_squared, y3), y3, z3, fe_sub(zz2, z3)};
}

template <typename E>
constexpr CompletedPoint<E> add(const Point<E>& p, const CachedPoint<E>& q)
{
    const E b = fe_mul(fe_add(p.y, p.x), q.y_plus_x);
    const E a = fe_mul(fe_sub(p.y, p.x), q.y_minus_x);
    const E c = fe_mul(p.t, q.t2d);
    const E zz = fe_mul(p.z, q.z);
    const E d = fe_add(zz, zz);
    return {fe_sub(b, a), fe_add(b, a), fe_add(d, c), fe_sub(d, c)};
}

template <typename E>
constexpr CompletedPoint<E> add(const Point<E>& p, const AffineCachedPoint<E>& q)
{
    const E b = fe_mul(fe_add(p.y, p.x), q.y_plus_x);
    const E a = fe_mul(fe_sub(p.y, p.x), q.y_minus_x);
    const E c = fe_mul(p.t, q.t2d);
    const E d = fe_add(p.z, p.z);
    return {fe_sub(b, a), fe_add(b, a), fe_add(d, c), fe_sub(d, c)};
}

// -Q in cached form: x and so T change sign, which swaps Y+X and Y-X.
template <typename E>
constexpr CachedPoint<E> negate(const CachedPoint<E>& q)
{
    return {q.y_minus_x, q.y_plus_x, q.z, fe_neg(q.t2d)};
}

template <typename E>
constexpr AffineCachedPoint<E> negate(const AffineCachedPoint<E>& q)
{
    return {q.y_minus_x, q.y_plus_x, fe_neg(q.t2d)};
}

template <typename E, typename Cached>
constexpr CompletedPoint<E> subtract(const Point<E>& p, const Cached& q)
{
    return add(p, negate(q));
}

// The compressed form: y, with the sign of x in the top bit.
template <typename E>
constexpr Fe32 encode(const ProjectivePoint<E>& p)
{
    const E z_inverse = fe_invert(p.z);
    const E x = fe_mul(p.x, z_inverse);
    Fe32 bytes = fe_to_bytes(fe_mul(p.y, z_inverse));
    if (fe_is_negative(x)) bytes[31] |= 0x80;
    return bytes;
}

// Decodes a compressed point. y is read modulo p (encodings at or above p are accepted) and
// an x of zero with the sign bit set is accepted; absent only when no x exists for y.
template <typename E>
constexpr std::optional<Point<E>> decode(const Fe32& bytes)
{
    const E y = fe_from_bytes<E>(bytes);
    const bool sign = (bytes[31] >> 7) != 0;
    const E one = fe_small<E>(1);
    const E yy = fe_square(y);
    const E u = fe_sub(yy, one);                   // y^2 - 1
    const E v = fe_add(fe_mul(yy, fe_d<E>), one);  // d y^2 + 1

    // x = u v^3 (u v^7)^((p-5)/8) is a square root of u/v, or of -u/v times sqrt(-1).
    const E v3 = fe_mul(fe_square(v), v);
    const E v7 = fe_mul(fe_square(v3), v);
    E x = fe_mul(fe_mul(u, v3), fe_pow_p58(fe_mul(u, v7)));
    const E vxx = fe_mul(v, fe_square(x));
    if (!fe_is_zero(fe_sub(vxx, u))) {
        if (!fe_is_zero(fe_add(vxx, u))) return std::nullopt;
        x = fe_mul(x, fe_sqrt_m1<E>);
    }
    if (fe_is_negative(x) != sign) x = fe_neg(x);
    return Point<E>{x, y, one, fe_mul(x, y)};
}

// Whether the point's order divides 8: [8]P is the identity, whose x is 0.
template <typename E>
constexpr bool has_small_order(ProjectivePoint<E> q)
{
    for (int i = 0; i < 3; ++i) q = to_projective(double_point(q));
    return fe_is_zero(q.x);
}

template <typename E>
constexpr bool has_small_order(const Point<E>& p)
{
    return has_small_order(to_projective(p));
}

// The base point, computed by the compiler.
template <typename E>
inline constexpr Point<E> base_point = {
    fe_from_bytes<E>(hex32("1ad5258f602d56c9b2a7259560c72c695cdcd6fd31e2a4c0fe536ecdd3366921")),
    fe_from_bytes<E>(hex32("5866666666666666666666666666666666666666666666666666666666666666")),
    fe_small<E>(1),
    fe_mul(fe_from_bytes<E>(hex32("1ad5258f602d56c9b2a7259560c72c695cdcd6fd31e2a4c0fe536ecdd3366921")),
           fe_from_bytes<E>(hex32("5866666666666666666666666666666666666666666666666666666666666666"))),
};

// P, 3P, 5P, ..., (2N - 1)P.
template <typename E, std::size_t N>
constexpr std::array<Point<E>, N> odd_multiple_points(const Point<E>& p)
{
    std::array<Point<E>, N> multiples{};
    const CachedPoint<E> twice = to_cached(to_extended(double_point(to_projective(p))));
    multiples[0] = p;
    for (std::size_t i = 1; i < N; ++i) multiples[i] = to_extended(add(multiples[i - 1], twice));
    return multiples;
}

// The odd multiples of a width-5 non-adjacent form (digits up to 15), for a key.
template <typename E>
using OddMultiples = std::array<CachedPoint<E>, 8>;

template <typename E>
constexpr OddMultiples<E> odd_multiples(const Point<E>& p)
{
    const auto points = odd_multiple_points<E, 8>(p);
    OddMultiples<E> table{};
    for (std::size_t i = 0; i < table.size(); ++i) table[i] = to_cached(points[i]);
    return table;
}

// Points scaled to Z = 1 in cached form, with one inversion for all of them: the inverse of
// the product of every Z, walked back through the products of the first ones.
template <typename E, std::size_t N>
constexpr std::array<AffineCachedPoint<E>, N> to_affine_cached(const std::array<Point<E>, N>& points)
{
    std::array<E, N> products{};
    products[0] = points[0].z;
    for (std::size_t i = 1; i < N; ++i) products[i] = fe_mul(products[i - 1], points[i].z);
    E inverse = fe_invert(products[N - 1]);  // of z_0 ... z_i, for i from N - 1 down
    std::array<AffineCachedPoint<E>, N> table{};
    for (std::size_t i = N; i-- > 0;) {
        E z_inverse = inverse;
        if (i > 0) {
            z_inverse = fe_mul(inverse, products[i - 1]);
            inverse = fe_mul(inverse, points[i].z);
        }
        const E x = fe_mul(points[i].x, z_inverse);
        const E y = fe_mul(points[i].y, z_inverse);
        table[i] = {fe_add(y, x), fe_sub(y, x), fe_mul(fe_mul(x, y), fe_2d<E>)};
    }
    return table;
}

// The base point's odd multiples for a width-7 non-adjacent form, B, 3B, ..., 63B: the base
// point's scalar takes the wider form, as its table costs nothing at run time.
inline constexpr int base_naf_width = 7;
inline constexpr int key_naf_width = 5;

template <typename E>
inline constexpr std::array<AffineCachedPoint<E>, 32> base_odd_multiples =
    to_affine_cached(odd_multiple_points<E, 32>(base_point<E>));

}  // namespace kestrune_types::detail
