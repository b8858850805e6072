// UTF-8 validation (RFC 3629): no overlong forms, no surrogates, nothing above U+10FFFF.
// Header-only and freestanding like the rest of common/.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>

namespace kestrune {

// The length of the well-formed sequence that starts `text`, or, for an ill-formed one, the
// length of its maximal subpart as a negative number (at least 1), which is how far a lossy
// decoder skips for each replacement character. `text` must not be empty.
constexpr int utf8_sequence_length(std::string_view text)
{
    const auto lead = static_cast<unsigned char>(text[0]);
    if (lead < 0x80) return 1;
    int needed = 0;
    unsigned char min_second = 0x80;
    unsigned char max_second = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        needed = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        needed = 2;
        if (lead == 0xE0) min_second = 0xA0;  // overlong
        if (lead == 0xED) max_second = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        needed = 3;
        if (lead == 0xF0) min_second = 0x90;  // overlong
        if (lead == 0xF4) max_second = 0x8F;  // above U+10FFFF
    } else {
        return -1;
    }
    for (int k = 1; k <= needed; ++k) {
        if (static_cast<std::size_t>(k) >= text.size()) return -k;
        const auto next = static_cast<unsigned char>(text[static_cast<std::size_t>(k)]);
        const bool fits = k == 1 ? next >= min_second && next <= max_second : next >= 0x80 && next <= 0xBF;
        if (!fits) return -k;
    }
    return needed + 1;
}

// Whether the eight bytes from `at` on are all ASCII. Outside constant evaluation they are
// read as one word: contract modules check every text they read this way, and a byte loop
// costs them several instructions per byte.
constexpr bool eight_ascii_bytes(std::string_view text, std::size_t at)
{
    if (!std::is_constant_evaluated()) {
        std::uint64_t word;
        __builtin_memcpy(&word, text.data() + at, sizeof word);
        return (word & 0x8080808080808080u) == 0;
    }
    unsigned char any = 0;
    for (std::size_t k = 0; k < 8; ++k) any |= static_cast<unsigned char>(text[at + k]);
    return any < 0x80;
}

constexpr bool is_valid_utf8(std::string_view text)
{
    std::size_t at = 0;
    while (at < text.size()) {
        // Runs of ASCII, most of every text here, go eight bytes at a time.
        while (text.size() - at >= 8 && eight_ascii_bytes(text, at)) at += 8;
        if (at == text.size()) break;
        if (static_cast<unsigned char>(text[at]) < 0x80) {
            ++at;
            continue;
        }
        const int length = utf8_sequence_length(text.substr(at));
        if (length < 0) return false;
        at += static_cast<std::size_t>(length);
    }
    return true;
}

}  // namespace kestrune
