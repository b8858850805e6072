// Hex and CBOR building helpers for the records tests.
#pragma once

#include <kestrune_types/cbor_writer.h>
#include <kestrune/hex.h>

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrune_types::testing {

// Hex digits to bytes; spaces are ignored so that tests can group bytes.
inline Bytes from_hex(std::string_view hex)
{
    auto nibble = [](char c) { return static_cast<std::uint8_t>(kestrune::hex::digit_value(c)); };
    Bytes bytes;
    int pending = -1;
    for (char c : hex) {
        if (c == ' ') continue;
        if (pending < 0) {
            pending = nibble(c);
        } else {
            bytes.push_back(static_cast<std::uint8_t>(pending << 4 | nibble(c)));
            pending = -1;
        }
    }
    return bytes;
}

inline std::string to_hex(std::span<const std::uint8_t> bytes) { return kestrune::hex::encode(bytes); }

inline Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// CBOR items in any form, the non-canonical ones included.
inline Bytes head(std::uint8_t major_type, std::uint64_t argument)
{
    Bytes bytes;
    CborWriter writer(bytes);
    writer.write_unsigned(argument);
    bytes[0] = static_cast<std::uint8_t>(bytes[0] | major_type << 5);
    return bytes;
}
inline Bytes cbor_uint(std::uint64_t value) { return head(0, value); }
inline Bytes cbor_text(std::string_view text)
{
    return concat({head(3, text.size()), Bytes(text.begin(), text.end())});
}
inline Bytes cbor_byte_string(std::span<const std::uint8_t> bytes)
{
    return concat({head(2, bytes.size()), Bytes(bytes.begin(), bytes.end())});
}
inline Bytes cbor_byte_items(std::span<const std::uint8_t> bytes)
{
    Bytes out;
    CborWriter(out).write_byte_items(bytes);
    return out;
}

// A map as a list of (key item, value item) pairs, so tests can reorder, repeat, drop or
// replace entries.
using Entries = std::vector<std::pair<Bytes, Bytes>>;

inline Bytes cbor_map(const Entries& entries)
{
    Bytes out = head(5, entries.size());
    for (const auto& [key, value] : entries) out = concat({out, key, value});
    return out;
}

inline Bytes cbor_indefinite_map(const Entries& entries)
{
    Bytes out{0xbf};
    for (const auto& [key, value] : entries) out = concat({out, key, value});
    out.push_back(0xff);
    return out;
}

}  // namespace kestrune_types::testing
