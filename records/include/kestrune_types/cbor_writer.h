// CBOR output in the one form every writer of the system produces: definite lengths, every
// head (integer value, length, count) in its shortest form, byte sequences as arrays of
// unsigned integers. Signatures are made over these bytes and every verifier rebuilds them, so
// there is exactly one way to write each value.
#pragma once

#include <kestrune/bytes.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace kestrune_types {

using kestrune::Bytes;

// Appends items to a byte buffer that the caller owns. Writing to memory cannot fail.
class CborWriter {
public:
    explicit CborWriter(Bytes& output) : m_output(output) {}

    void write_unsigned(std::uint64_t value);
    void write_text(std::string_view text);
    void write_array_head(std::uint64_t count);
    void write_map_head(std::uint64_t count);
    void write_null();
    // An array with one unsigned integer per byte (never a byte string).
    void write_byte_items(std::span<const std::uint8_t> bytes);
    // One or more items already written in this form elsewhere, appended as they are.
    void write_encoded(std::span<const std::uint8_t> items);
    // Room for `size` more bytes, for a caller that knows what it will write.
    void reserve(std::size_t size) { m_output.reserve(m_output.size() + size); }

private:
    void write_head(std::uint8_t major_type, std::uint64_t argument);

    Bytes& m_output;
};

}  // namespace kestrune_types
