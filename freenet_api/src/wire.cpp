/*
 * Decodes the node's little-endian binary messages field by field, turning short or malformed
 * input into an error that names the field. Each read ends up in take, which checks the remaining
 * length and moves the shared offset, so fields must be read in the order they were written.
 * Variable-length fields are a u64 length followed by that many bytes, and text is also checked as
 * UTF-8. A failed read may already have consumed part of its field, such as the length.
 */
#include "wire.h"

#include <algorithm>

namespace freenet_api::wire {
namespace {

bool is_utf8(std::span<const std::uint8_t> text)
{
    std::size_t i = 0;
    while (i < text.size()) {
        const std::uint8_t lead = text[i];
        std::size_t extra = 0;
        std::uint32_t code = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if ((lead & 0xE0) == 0xC0) {
            extra = 1;
            code = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            extra = 2;
            code = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            extra = 3;
            code = lead & 0x07;
        } else {
            return false;
        }
        // The last continuation byte sits at i + extra, so a sequence cut off by the end of the
        // text is refused before the loop indexes past it.
        if (i + extra >= text.size()) return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            if ((text[i + k] & 0xC0) != 0x80) return false;
            code = (code << 6) | (text[i + k] & 0x3F);
        }
        // Smallest code point that needs each number of continuation bytes; a smaller one is an
        // overlong form. C0 80 decodes to 0, below 0x80, and is refused; ED A0 80 gives 0xD800, a
        // surrogate, and is refused too.
        static constexpr std::uint32_t k_smallest[] = {0, 0x80, 0x800, 0x10000};
        if (code < k_smallest[extra] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        i += extra + 1;
    }
    return true;
}

}  // namespace

kestrune::Result<std::span<const std::uint8_t>> Reader::take(std::size_t size, std::string_view what)
{
    // Subtracting from the input size, rather than adding to the offset, cannot overflow however
    // large the size is, since the offset never passes the end. The returned piece is a view into
    // the input, not a copy.
    if (m_input.size() - m_offset < size) {
        return kestrune::Error("message ends before its " + std::string(what) + " is complete");
    }
    auto piece = m_input.subspan(m_offset, size);
    m_offset += size;
    return piece;
}

kestrune::Result<std::uint8_t> Reader::u8(std::string_view what)
{
    FREENET_WIRE_TRY(piece, take(1, what));
    return piece[0];
}

kestrune::Result<bool> Reader::flag(std::string_view what)
{
    FREENET_WIRE_TRY(byte, u8(what));
    if (byte > 1) return kestrune::Error("flag " + std::string(what) + " holds " + std::to_string(byte) + ", not 0 or 1");
    return byte == 1;
}

kestrune::Result<bool> Reader::optional(std::string_view what)
{
    FREENET_WIRE_TRY(byte, u8(what));
    if (byte > 1) {
        return kestrune::Error("optional " + std::string(what) + " has presence marker " + std::to_string(byte));
    }
    return byte == 1;
}

kestrune::Result<std::uint32_t> Reader::u32(std::string_view what)
{
    FREENET_WIRE_TRY(piece, take(4, what));
    std::uint32_t value = 0;
    // Starts from the last byte, the most significant: 01 02 00 00 gives 0x0201, or 513.
    for (int i = 3; i >= 0; --i) value = (value << 8) | piece[static_cast<std::size_t>(i)];
    return value;
}

kestrune::Result<std::uint64_t> Reader::u64(std::string_view what)
{
    FREENET_WIRE_TRY(piece, take(8, what));
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = (value << 8) | piece[static_cast<std::size_t>(i)];
    return value;
}

kestrune::Result<std::array<std::uint8_t, 32>> Reader::fixed32(std::string_view what)
{
    FREENET_WIRE_TRY(piece, take(32, what));
    std::array<std::uint8_t, 32> value;
    std::copy(piece.begin(), piece.end(), value.begin());
    return value;
}

kestrune::Result<Bytes> Reader::bytes(std::string_view what)
{
    FREENET_WIRE_TRY(size, u64(what));
    // Compared as 64 bits before the cast below, which could truncate a huge length where size_t
    // is narrower.
    if (size > m_input.size() - m_offset) {
        return kestrune::Error("message ends before its " + std::string(what) + " is complete");
    }
    FREENET_WIRE_TRY(piece, take(static_cast<std::size_t>(size), what));
    return Bytes(piece.begin(), piece.end());
}

kestrune::Result<std::string> Reader::text(std::string_view what)
{
    FREENET_WIRE_TRY(raw, bytes(what));
    if (!is_utf8(raw)) return kestrune::Error("text " + std::string(what) + " is not UTF-8");
    return std::string(raw.begin(), raw.end());
}

kestrune::Result<ContractKey> Reader::key(std::string_view what)
{
    FREENET_WIRE_TRY(instance_id, fixed32(what));
    FREENET_WIRE_TRY(code_hash, fixed32(what));
    return ContractKey{instance_id, code_hash};
}

kestrune::Result<std::uint64_t> Reader::count(std::string_view what, std::size_t min_element_bytes)
{
    FREENET_WIRE_TRY(value, u64(what));
    const std::size_t remaining = m_input.size() - m_offset;
    // Dividing avoids the overflow that multiplying a hostile count could cause: with 100 bytes
    // left and elements of at least 32, a count of 4 is refused. A minimum of 0 skips the check.
    if (min_element_bytes > 0 && value > remaining / min_element_bytes) {
        return kestrune::Error("message ends before its " + std::string(what) + " is complete");
    }
    return value;
}

}  // namespace freenet_api::wire
