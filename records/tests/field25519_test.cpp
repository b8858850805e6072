// The curve constants and the field encoding, checked against their definitions.
#include "edwards25519.h"
#include "test_bytes.h"

#include <gtest/gtest.h>

namespace {

using namespace kestrune_types::detail;
using kestrune_types::testing::to_hex;

bool equal(const Fe& a, const Fe& b) { return fe_to_bytes(a) == fe_to_bytes(b); }

TEST(Field25519, ConstantsMeanWhatTheyAreCalled)
{
    // d = -121665 / 121666
    EXPECT_TRUE(equal(fe_mul(fe_d, fe_small(121666)), fe_neg(fe_small(121665))));
    EXPECT_TRUE(equal(fe_2d, fe_add(fe_d, fe_d)));
    EXPECT_TRUE(equal(fe_square(fe_sqrt_m1), fe_neg(fe_small(1))));
    // y = 4/5, and the point lies on -x^2 + y^2 = 1 + d x^2 y^2.
    const Fe x = fe_mul(base_point.x, fe_invert(base_point.z));
    const Fe y = fe_mul(base_point.y, fe_invert(base_point.z));
    EXPECT_TRUE(equal(fe_mul(y, fe_small(5)), fe_small(4)));
    const Fe xx = fe_square(x);
    const Fe yy = fe_square(y);
    EXPECT_TRUE(equal(fe_sub(yy, xx), fe_add(fe_small(1), fe_mul(fe_d, fe_mul(xx, yy)))));
    EXPECT_EQ(to_hex(encode(to_projective(base_point))),
              "5866666666666666666666666666666666666666666666666666666666666666");
}

TEST(Field25519, EncodingIsCanonical)
{
    const Fe32 p = hex32("edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f");
    const Fe32 p_plus_one = hex32("eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f");
    const Fe32 all_ones = hex32("ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f");
    EXPECT_EQ(to_hex(fe_to_bytes(fe_from_bytes(p))), std::string(64, '0'));
    EXPECT_EQ(to_hex(fe_to_bytes(fe_from_bytes(p_plus_one))), "01" + std::string(62, '0'));
    EXPECT_EQ(to_hex(fe_to_bytes(fe_from_bytes(all_ones))), "12" + std::string(62, '0'));  // 2^255 - 1 = p + 18
    EXPECT_EQ(to_hex(fe_to_bytes(fe_neg(fe_small(1)))), "ec" + std::string(60, 'f') + "7f");
    EXPECT_TRUE(equal(fe_mul(fe_invert(fe_small(7)), fe_small(7)), fe_small(1)));
}

}  // namespace
