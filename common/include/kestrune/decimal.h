// Decimal text of an unsigned number. The contract modules link no C++ library code (its
// number conversions would bring in stdio, and with it imports that a node does not provide),
// so std::to_string is not theirs to use. Header-only and freestanding like the rest of common/.
#pragma once

#include <cstdint>
#include <string>

namespace kestrune {

inline std::string decimal_text(std::uint64_t value)
{
    char digits[20];  // 2^64 - 1 has 20 digits
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    std::string text;
    while (count > 0) text.push_back(digits[--count]);
    return text;
}

}  // namespace kestrune
