// The hex text form of public keys (64 digits) and post ids (32 digits) on the local request
// protocol: written in lower case, read in either case.
#pragma once

#include <kestrune/result.h>

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kestrune_delegate::ipc::hex {

// Two lower-case digits per byte, high nibble first.
std::string encode(std::span<const std::uint8_t> bytes);

namespace detail {
kestrune::Result<void> decode_into(std::string_view text, std::span<std::uint8_t> out);
}

// Exactly 2N hex digits; "expected {2N} hex chars, got {bytes}" for another length,
// "invalid digit found in string" for anything but 0-9, a-f, A-F.
template <std::size_t N>
kestrune::Result<std::array<std::uint8_t, N>> decode_array(std::string_view text)
{
    std::array<std::uint8_t, N> out{};
    if (auto decoded = detail::decode_into(text, out); !decoded) return std::move(decoded).error();
    return out;
}

}  // namespace kestrune_delegate::ipc::hex
