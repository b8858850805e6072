// The twisted Edwards curve -x^2 + y^2 = 1 + d x^2 y^2 over GF(2^255 - 19), with the point
// forms of ref10: extended (X:Y:Z:T) for additions, projective (X:Y:Z) for doubling chains,
// completed ((X:Z),(Y:T)) as the result of either operation, and cached (Y+X, Y-X, Z, 2dT)
// for points that are added many times.
#pragma once

#include "field25519.h"

#include <optional>

namespace kestrune_types::detail {

using Point = EdwardsPoint;

struct ProjectivePoint {
    Fe x, y, z;
};

struct CompletedPoint {
    Fe x, y, z, t;
};

struct CachedPoint {
    Fe y_plus_x, y_minus_x, z, t2d;
};

constexpr ProjectivePoint identity_projective() { return {Fe{}, fe_small(1), fe_small(1)}; }

constexpr Point to_extended(const CompletedPoint& p)
{
    return {fe_mul(p.x, p.t), fe_mul(p.y, p.z), fe_mul(p.z, p.t), fe_mul(p.x, p.y)};
}

constexpr ProjectivePoint to_projective(const CompletedPoint& p)
{
    return {fe_mul(p.x, p.t), fe_mul(p.y, p.z), fe_mul(p.z, p.t)};
}

constexpr ProjectivePoint to_projective(const Point& p) { return {p.x, p.y, p.z}; }

constexpr CachedPoint to_cached(const Point& p)
{
    return {fe_add(p.y, p.x), fe_sub(p.y, p.x), p.z, fe_mul(p.t, fe_2d)};
}

constexpr Point negate(const Point& p) { return {fe_neg(p.x), p.y, p.z, fe_neg(p.t)}; }

constexpr CompletedPoint double_point(const ProjectivePoint& p)
{
    const Fe xx = fe_square(p.x);
    const Fe yy = fe_square(p.y);
    const Fe zz2 = fe_add(fe_square(p.z), fe_square(p.z));
    const Fe sum_squared = fe_square(fe_add(p.x, p.y));
    const Fe y3 = fe_add(yy, xx);
    const Fe z3 = fe_sub(yy, xx);
    return {fe_sub(sum_squared, y3), y3, z3, fe_sub(zz2, z3)};
}

constexpr CompletedPoint add(const Point& p, const CachedPoint& q)
{
    const Fe b = fe_mul(fe_add(p.y, p.x), q.y_plus_x);
    const Fe a = fe_mul(fe_sub(p.y, p.x), q.y_minus_x);
    const Fe c = fe_mul(p.t, q.t2d);
    const Fe zz = fe_mul(p.z, q.z);
    const Fe d = fe_add(zz, zz);
    return {fe_sub(b, a), fe_add(b, a), fe_add(d, c), fe_sub(d, c)};
}

// -Q in cached form: x and so T change sign, which swaps Y+X and Y-X.
constexpr CachedPoint negate(const CachedPoint& q) { return {q.y_minus_x, q.y_plus_x, q.z, fe_neg(q.t2d)}; }

constexpr CompletedPoint subtract(const Point& p, const CachedPoint& q) { return add(p, negate(q)); }

// The compressed form: y, with the sign of x in the top bit.
constexpr Fe32 encode(const ProjectivePoint& p)
{
    const Fe z_inverse = fe_invert(p.z);
    const Fe x = fe_mul(p.x, z_inverse);
    Fe32 bytes = fe_to_bytes(fe_mul(p.y, z_inverse));
    if (fe_is_negative(x)) bytes[31] |= 0x80;
    return bytes;
}

// Decodes a compressed point. y is read modulo p (encodings at or above p are accepted) and
// an x of zero with the sign bit set is accepted; absent only when no x exists for y.
constexpr std::optional<Point> decode(const Fe32& bytes)
{
    const Fe y = fe_from_bytes(bytes);
    const bool sign = (bytes[31] >> 7) != 0;
    const Fe one = fe_small(1);
    const Fe yy = fe_square(y);
    const Fe u = fe_sub(yy, one);                 // y^2 - 1
    const Fe v = fe_add(fe_mul(yy, fe_d), one);  // d y^2 + 1

    // x = u v^3 (u v^7)^((p-5)/8) is a square root of u/v, or of -u/v times sqrt(-1).
    const Fe v3 = fe_mul(fe_square(v), v);
    const Fe v7 = fe_mul(fe_square(v3), v);
    Fe x = fe_mul(fe_mul(u, v3), fe_pow_p58(fe_mul(u, v7)));
    const Fe vxx = fe_mul(v, fe_square(x));
    if (!fe_is_zero(fe_sub(vxx, u))) {
        if (!fe_is_zero(fe_add(vxx, u))) return std::nullopt;
        x = fe_mul(x, fe_sqrt_m1);
    }
    if (fe_is_negative(x) != sign) x = fe_neg(x);
    return Point{x, y, one, fe_mul(x, y)};
}

// Whether the point's order divides 8: [8]P is the identity, whose x is 0.
constexpr bool has_small_order(const Point& p)
{
    ProjectivePoint q = to_projective(p);
    for (int i = 0; i < 3; ++i) q = to_projective(double_point(q));
    return fe_is_zero(q.x);
}

// The base point and its odd multiples B, 3B, ..., 15B, computed by the compiler.
inline constexpr Point base_point = {
    fe_from_bytes(hex32("1ad5258f602d56c9b2a7259560c72c695cdcd6fd31e2a4c0fe536ecdd3366921")),
    fe_from_bytes(hex32("5866666666666666666666666666666666666666666666666666666666666666")),
    fe_small(1),
    fe_mul(fe_from_bytes(hex32("1ad5258f602d56c9b2a7259560c72c695cdcd6fd31e2a4c0fe536ecdd3366921")),
           fe_from_bytes(hex32("5866666666666666666666666666666666666666666666666666666666666666"))),
};

using OddMultiples = std::array<CachedPoint, 8>;

constexpr OddMultiples odd_multiples(const Point& p)
{
    OddMultiples table{};
    const CachedPoint twice = to_cached(to_extended(double_point(to_projective(p))));
    Point multiple = p;
    table[0] = to_cached(multiple);
    for (int i = 1; i < 8; ++i) {
        multiple = to_extended(add(multiple, twice));
        table[i] = to_cached(multiple);
    }
    return table;
}

inline constexpr OddMultiples base_odd_multiples = odd_multiples(base_point);

}  // namespace kestrune_types::detail
