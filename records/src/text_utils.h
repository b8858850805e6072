// Small text helpers shared by the reader's messages; freestanding (no printf, no locale).
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace kestrune_types::detail {

// UTF-8 as RFC 3629 defines it: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::span<const std::uint8_t> bytes);

}  // namespace kestrune_types::detail
