// Shortest round-trip digits by exact arithmetic (the free-format digit generation of Steele &
// White and Burger & Dybvig): the value and the halfway points to its neighbours are kept as
// exact fractions r/s, (r - m_minus)/s and (r + m_plus)/s, and digits are produced until the
// digits so far name a number inside that interval. Slow compared to table-driven methods,
// which is fine for error messages, and small enough for the contract modules.
#include "float_text.h"

#include <array>
#include <bit>
#include <cstdint>

namespace kestrune_types::detail {

namespace {

// An unsigned integer of up to 1280 bits in little-endian 32-bit words. The largest number the
// digit generation meets (the scaled numerator of the smallest subnormal) has about 1130 bits.
class BigNumber {
public:
    explicit BigNumber(std::uint64_t value = 0)
    {
        m_words[0] = static_cast<std::uint32_t>(value);
        m_words[1] = static_cast<std::uint32_t>(value >> 32);
    }

    void multiply(std::uint32_t factor)
    {
        std::uint64_t carry = 0;
        for (auto& word : m_words) {
            const std::uint64_t product = std::uint64_t{word} * factor + carry;
            word = static_cast<std::uint32_t>(product);
            carry = product >> 32;
        }
    }

    void shift_left(int bits)
    {
        while (bits >= 32) {
            for (std::size_t i = m_words.size() - 1; i > 0; --i) m_words[i] = m_words[i - 1];
            m_words[0] = 0;
            bits -= 32;
        }
        if (bits == 0) return;
        for (std::size_t i = m_words.size() - 1; i > 0; --i)
            m_words[i] = (m_words[i] << bits) | (m_words[i - 1] >> (32 - bits));
        m_words[0] <<= bits;
    }

    void add(const BigNumber& other)
    {
        std::uint64_t carry = 0;
        for (std::size_t i = 0; i < m_words.size(); ++i) {
            const std::uint64_t sum = std::uint64_t{m_words[i]} + other.m_words[i] + carry;
            m_words[i] = static_cast<std::uint32_t>(sum);
            carry = sum >> 32;
        }
    }

    // Requires *this >= other.
    void subtract(const BigNumber& other)
    {
        std::uint64_t borrow = 0;
        for (std::size_t i = 0; i < m_words.size(); ++i) {
            const std::uint64_t difference = std::uint64_t{m_words[i]} - other.m_words[i] - borrow;
            m_words[i] = static_cast<std::uint32_t>(difference);
            borrow = (difference >> 32) & 1;
        }
    }

    friend int compare(const BigNumber& a, const BigNumber& b)
    {
        for (std::size_t i = a.m_words.size(); i-- > 0;) {
            if (a.m_words[i] != b.m_words[i]) return a.m_words[i] < b.m_words[i] ? -1 : 1;
        }
        return 0;
    }

private:
    std::array<std::uint32_t, 40> m_words{};
};

BigNumber sum(BigNumber a, const BigNumber& b)
{
    a.add(b);
    return a;
}

BigNumber power_of_two(int exponent)
{
    BigNumber number(1);
    number.shift_left(exponent);
    return number;
}

// The value is 0.digits times 10 to the power `exponent`.
struct Decimal {
    std::string digits;
    int exponent = 0;
};

// Shortest digits of mantissa * 2^exponent (mantissa > 0). `narrow_lower_gap`: the next
// smaller double is half as far away as the next larger one (a power of two mantissa).
Decimal shortest_decimal(std::uint64_t mantissa, int exponent, bool narrow_lower_gap)
{
    // Doubles with an even mantissa own their halfway points: reading rounds ties to even.
    const bool inclusive = mantissa % 2 == 0;
    const int narrow = narrow_lower_gap ? 1 : 0;
    BigNumber r(mantissa);
    BigNumber s;
    BigNumber m_plus;
    BigNumber m_minus;
    if (exponent >= 0) {
        r.shift_left(exponent + 1 + narrow);
        s = BigNumber(std::uint64_t{2} << narrow);
        m_plus = power_of_two(exponent + narrow);
        m_minus = power_of_two(exponent);
    } else {
        r.shift_left(1 + narrow);
        s = power_of_two(1 - exponent + narrow);
        m_plus = BigNumber(std::uint64_t{1} << narrow);
        m_minus = BigNumber(1);
    }

    // Start from a power of ten that is certainly not above the value, then raise it until the
    // upper halfway point lies below 10^k.
    const int binary_magnitude = exponent + 63 - std::countl_zero(mantissa);
    int k = ((binary_magnitude * 78913) >> 18) - 1;
    if (k >= 0) {
        for (int i = 0; i < k; ++i) s.multiply(10);
    } else {
        for (int i = 0; i < -k; ++i) {
            r.multiply(10);
            m_plus.multiply(10);
            m_minus.multiply(10);
        }
    }
    for (;;) {
        const int high = compare(sum(r, m_plus), s);
        if (inclusive ? high < 0 : high <= 0) break;
        s.multiply(10);
        ++k;
    }

    Decimal result;
    result.exponent = k;
    for (;;) {
        r.multiply(10);
        m_plus.multiply(10);
        m_minus.multiply(10);
        int digit = 0;
        while (compare(r, s) >= 0) {
            r.subtract(s);
            ++digit;
        }
        const int low_order = compare(r, m_minus);
        const int high_order = compare(sum(r, m_plus), s);
        const bool low = inclusive ? low_order <= 0 : low_order < 0;
        const bool high = inclusive ? high_order >= 0 : high_order > 0;
        if (!low && !high) {
            result.digits.push_back(static_cast<char>('0' + digit));
            continue;
        }
        if (low && high) {
            const int half = compare(sum(r, r), s);
            if (half > 0 || (half == 0 && digit % 2 == 1)) ++digit;
        } else if (high) {
            ++digit;
        }
        // A last digit rounded up to ten carries into the digits before it.
        while (digit == 10 && !result.digits.empty()) {
            digit = result.digits.back() - '0' + 1;
            result.digits.pop_back();
        }
        if (digit == 10) {
            digit = 1;
            ++result.exponent;
        }
        result.digits.push_back(static_cast<char>('0' + digit));
        break;
    }
    return result;
}

std::string positional_text(const Decimal& decimal)
{
    const int count = static_cast<int>(decimal.digits.size());
    std::string text;
    if (decimal.exponent <= 0) {
        text = "0.";
        text.append(static_cast<std::size_t>(-decimal.exponent), '0');
        text += decimal.digits;
    } else if (decimal.exponent >= count) {
        text = decimal.digits;
        text.append(static_cast<std::size_t>(decimal.exponent - count), '0');
        text += ".0";
    } else {
        text = decimal.digits.substr(0, static_cast<std::size_t>(decimal.exponent));
        text += '.';
        text += decimal.digits.substr(static_cast<std::size_t>(decimal.exponent));
    }
    return text;
}

}  // namespace

std::string float_text(double value)
{
    const auto bits = std::bit_cast<std::uint64_t>(value);
    const bool negative = (bits >> 63) != 0;
    const auto biased_exponent = static_cast<int>((bits >> 52) & 0x7ff);
    const std::uint64_t fraction = bits & ((std::uint64_t{1} << 52) - 1);

    if (biased_exponent == 0x7ff) {
        if (fraction != 0) return "NaN";
        return negative ? "-inf" : "inf";
    }
    std::string text = negative ? "-" : "";
    if (biased_exponent == 0 && fraction == 0) return text + "0.0";

    std::uint64_t mantissa = fraction;
    int exponent = -1074;
    if (biased_exponent != 0) {
        mantissa |= std::uint64_t{1} << 52;
        exponent = biased_exponent - 1075;
    }
    const bool narrow_lower_gap = fraction == 0 && biased_exponent > 1;
    return text + positional_text(shortest_decimal(mantissa, exponent, narrow_lower_gap));
}

}  // namespace kestrune_types::detail
