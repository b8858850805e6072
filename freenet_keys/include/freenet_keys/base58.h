// Base58 text with the Bitcoin alphabet: how contract ids travel as text.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace freenet_keys {

// Big-number conversion; every leading zero byte becomes one leading '1'.
std::string base58_encode(std::span<const std::uint8_t> bytes);

// The inverse; nothing for text holding a character outside the alphabet.
std::optional<std::vector<std::uint8_t>> base58_decode(std::string_view text);

}  // namespace freenet_keys
