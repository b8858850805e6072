// Hexadecimal text of bytes: written in lower case, two digits per byte with the high nibble
// first; read in either case. Header-only and freestanding like the rest of common/.
#pragma once

#include <kestrune/decimal.h>
#include <kestrune/result.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kestrune::hex {

// The value of one hex digit, or -1 for any other character.
constexpr int digit_value(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

inline std::string encode(std::span<const std::uint8_t> bytes)
{
    constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const std::uint8_t byte : bytes) {
        text += digits[byte >> 4];
        text += digits[byte & 0x0f];
    }
    return text;
}

// Exactly 2N hex digits; "expected {2N} hex chars, got {bytes}" for another length,
// "invalid digit found in string" for anything but 0-9, a-f, A-F.
template <std::size_t N>
Result<std::array<std::uint8_t, N>> decode_array(std::string_view text)
{
    if (text.size() != N * 2) {
        return Error("expected " + decimal_text(N * 2) + " hex chars, got " + decimal_text(text.size()));
    }
    std::array<std::uint8_t, N> out{};
    for (std::size_t i = 0; i < N; ++i) {
        const int high = digit_value(text[2 * i]);
        const int low = digit_value(text[2 * i + 1]);
        if (high < 0 || low < 0) return Error("invalid digit found in string");
        out[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
    return out;
}

}  // namespace kestrune::hex
