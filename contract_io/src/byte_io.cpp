/*
 * Decodes the byte layout by moving one cursor forward over a borrowed span, which must outlive
 * the reader. Numbers and fixed-size values get their bytes from take, which checks the length
 * before it advances; byte strings and counts start with u64, and text is built on bytes. A failed
 * read does not rewind: once bytes or count has refused a value, its eight bytes stay consumed.
 */
#include <contract_io/byte_io.h>

#include <kestrune/decimal.h>
#include <kestrune/utf8.h>

namespace contract_io {

using kestrune::Error;
using kestrune::Result;

Error ByteReader::ended(std::string_view what) const
{
    return Error("the input ends at byte " + kestrune::decimal_text(m_position) + " inside " + std::string(what));
}

Result<std::span<const std::uint8_t>> ByteReader::take(std::size_t size, std::string_view what)
{
    // Comparing with what remains, rather than adding size to the position, cannot overflow and
    // keeps the position within the input.
    if (remaining() < size) return ended(what);
    auto piece = m_input.subspan(m_position, size);
    m_position += size;
    return piece;
}

Result<std::uint8_t> ByteReader::u8(std::string_view what)
{
    CONTRACT_IO_TRY(piece, take(1, what));
    return piece[0];
}

Result<bool> ByteReader::flag(std::string_view what)
{
    // Peeks first, so a bad value is reported without being consumed; an empty input falls through
    // to u8, which reports the end.
    if (remaining() >= 1 && m_input[m_position] > 1) {
        return Error(std::string(what) + " holds " + kestrune::decimal_text(m_input[m_position]) + ", expected 0 or 1");
    }
    CONTRACT_IO_TRY(byte, u8(what));
    return byte == 1;
}

Result<bool> ByteReader::optional(std::string_view what)
{
    if (remaining() >= 1 && m_input[m_position] > 1) {
        return Error("invalid presence marker " + kestrune::decimal_text(m_input[m_position]) + " of " +
                     std::string(what) + ", expected 0 or 1");
    }
    CONTRACT_IO_TRY(byte, u8(what));
    return byte == 1;
}

Result<std::uint32_t> ByteReader::u32(std::string_view what)
{
    CONTRACT_IO_TRY(piece, take(4, what));
    std::uint32_t value = 0;
    // Lowest byte first: 01 02 00 00 gives 1 + 2 * 256 = 513.
    for (std::size_t i = 0; i < 4; ++i) value |= std::uint32_t(piece[i]) << (8 * i);
    return value;
}

Result<std::uint64_t> ByteReader::u64(std::string_view what)
{
    CONTRACT_IO_TRY(piece, take(8, what));
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < 8; ++i) value |= std::uint64_t(piece[i]) << (8 * i);
    return value;
}

Result<std::array<std::uint8_t, 32>> ByteReader::fixed32(std::string_view what)
{
    CONTRACT_IO_TRY(piece, take(32, what));
    std::array<std::uint8_t, 32> value;
    for (std::size_t i = 0; i < 32; ++i) value[i] = piece[i];
    return value;
}

Result<std::vector<std::uint8_t>> ByteReader::bytes(std::string_view what)
{
    CONTRACT_IO_TRY(length, u64(what));
    // Checked in 64 bits before the cast below: where size_t has 32 bits, a length of 2^32 + 1
    // would otherwise shrink to 1.
    if (length > remaining()) {
        return Error("the length " + kestrune::decimal_text(length) + " of " + std::string(what) + " exceeds the " +
                     kestrune::decimal_text(remaining()) + " bytes that follow");
    }
    CONTRACT_IO_TRY(piece, take(static_cast<std::size_t>(length), what));
    return std::vector<std::uint8_t>(piece.begin(), piece.end());
}

Result<std::string> ByteReader::text(std::string_view what)
{
    CONTRACT_IO_TRY(raw, bytes(what));
    std::string value(raw.begin(), raw.end());
    if (!kestrune::is_valid_utf8(value)) return Error(std::string(what) + " is not UTF-8");
    return value;
}

Result<std::uint64_t> ByteReader::count(std::string_view what, std::size_t min_element_bytes)
{
    CONTRACT_IO_TRY(value, u64(what));
    // Dividing avoids the overflow that value * min_element_bytes could reach. With 70 bytes left
    // and elements of at least 33, 2 passes and 3 is refused. A minimum of zero skips the check
    // and the division.
    if (min_element_bytes > 0 && value > remaining() / min_element_bytes) {
        return Error("the count " + kestrune::decimal_text(value) + " of " + std::string(what) + " is more than the " +
                     kestrune::decimal_text(remaining()) + " bytes that follow can hold");
    }
    return value;
}

}  // namespace contract_io
