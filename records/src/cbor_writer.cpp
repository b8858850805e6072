/*
 * Appends CBOR items to m_output in call order. Lengths, counts and integers go through
 * write_head, which picks the shortest encoding. Nesting is not tracked: after an array or map
 * head the caller must write exactly as many items, or key and value pairs, as the head announced.
 */
#include <kestrune_types/cbor_writer.h>

namespace kestrune_types {

namespace {
constexpr std::uint8_t major_unsigned = 0;
constexpr std::uint8_t major_text = 3;
constexpr std::uint8_t major_array = 4;
constexpr std::uint8_t major_map = 5;
constexpr std::uint8_t null_byte = 0xf6;
}  // namespace

// Arguments below 24 sit in the initial byte itself; larger ones follow it big-endian in 1, 2, 4
// or 8 bytes. An unsigned 500 becomes 19 01 f4 in hex.
void CborWriter::write_head(std::uint8_t major_type, std::uint64_t argument)
{
    const auto initial = static_cast<std::uint8_t>(major_type << 5);
    if (argument < 24) {
        m_output.push_back(static_cast<std::uint8_t>(initial | argument));
        return;
    }
    int width = 8;
    std::uint8_t info = 27;
    if (argument <= 0xff) {
        width = 1;
        info = 24;
    } else if (argument <= 0xffff) {
        width = 2;
        info = 25;
    } else if (argument <= 0xffffffff) {
        width = 4;
        info = 26;
    }
    m_output.push_back(static_cast<std::uint8_t>(initial | info));
    for (int shift = (width - 1) * 8; shift >= 0; shift -= 8)
        m_output.push_back(static_cast<std::uint8_t>(argument >> shift));
}

void CborWriter::write_unsigned(std::uint64_t value) { write_head(major_unsigned, value); }

void CborWriter::write_text(std::string_view text)
{
    // The length counts bytes, not characters.
    write_head(major_text, text.size());
    m_output.insert(m_output.end(), text.begin(), text.end());
}

void CborWriter::write_array_head(std::uint64_t count) { write_head(major_array, count); }

void CborWriter::write_map_head(std::uint64_t count) { write_head(major_map, count); }

void CborWriter::write_null() { m_output.push_back(null_byte); }

void CborWriter::write_byte_items(std::span<const std::uint8_t> bytes)
{
    write_array_head(bytes.size());
    // Room for the longest form at once, cut to what was written: the contract modules write
    // every id of an index this way, and a push per byte costs them a capacity check each.
    const std::size_t start = m_output.size();
    m_output.resize(start + 2 * bytes.size());
    std::uint8_t* out = m_output.data() + start;
    for (std::uint8_t byte : bytes) {
        *out = 24;
        // A byte below 24 is its own head, so out stays put and the byte overwrites the 24. Bytes
        // 5 and 200 give 05 18 c8 in hex.
        out += byte >= 24;
        *out++ = byte;
    }
    m_output.resize(static_cast<std::size_t>(out - m_output.data()));
}

void CborWriter::write_encoded(std::span<const std::uint8_t> items)
{
    // Copied unchecked; each item inside counts towards the enclosing head.
    m_output.insert(m_output.end(), items.begin(), items.end());
}

}  // namespace kestrune_types
