#include "float_text.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <limits>
#include <random>

namespace {

using kestrune_types::detail::float_text;

TEST(FloatText, WritesShortestDigitsWithoutExponent)
{
    const std::pair<double, std::string> cases[] = {
        {1.0, "1.0"},
        {1.5, "1.5"},
        {-2.25, "-2.25"},
        {0.1, "0.1"},
        {100.0, "100.0"},
        {1e21, "1000000000000000000000.0"},
        {1e-7, "0.0000001"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {5e-324, "0." + std::string(323, '0') + "5"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
        {std::numeric_limits<double>::quiet_NaN(), "NaN"},
        {static_cast<double>(1.1f), "1.100000023841858"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(float_text(value), text);
}

// The shortest round-trip digits of the standard library (scientific form, since its fixed
// form writes every digit of large integers), moved into positional notation.
std::string reference_text(double value)
{
    char buffer[64];
    auto end = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific).ptr;
    const std::string scientific(buffer, end);
    const auto e = scientific.find('e');
    std::string mantissa = scientific.substr(0, e);
    const int exponent = std::stoi(scientific.substr(e + 1));
    std::string sign;
    if (mantissa[0] == '-') {
        sign = "-";
        mantissa.erase(0, 1);
    }
    std::string digits;
    for (char c : mantissa)
        if (c != '.') digits += c;
    const int point = exponent + 1;  // digits before the decimal point
    const int count = static_cast<int>(digits.size());
    if (point <= 0) return sign + "0." + std::string(-point, '0') + digits;
    if (point >= count) return sign + digits + std::string(point - count, '0') + ".0";
    return sign + digits.substr(0, point) + "." + digits.substr(point);
}

TEST(FloatText, AgreesWithTheStandardLibraryOnRandomDoubles)
{
    std::mt19937_64 random(20240601);
    for (int i = 0; i < 5000; ++i) {
        double value = std::bit_cast<double>(random());
        if (!std::isfinite(value)) continue;
        ASSERT_EQ(float_text(value), reference_text(value)) << std::hexfloat << value;
    }
    // Powers of two, where the gap below is half the gap above, and their neighbours.
    // Every exponent near the ends of the range and around 1, every 13th elsewhere.
    for (int exponent = -1074; exponent <= 1023;
         exponent += (exponent < -1000 || std::abs(exponent) < 100 || exponent > 1000) ? 1 : 13) {
        const double power = std::ldexp(1.0, exponent);
        for (double value : {power, std::nextafter(power, 0.0), std::nextafter(power, INFINITY)}) {
            if (!std::isfinite(value)) continue;
            ASSERT_EQ(float_text(value), reference_text(value)) << std::hexfloat << value;
        }
    }
}

}  // namespace
