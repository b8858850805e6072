/*
 * Decodes a byte span one character at a time and tests each decoded number against the UTF-8
 * limits, stopping with false at the first violation; an empty span is valid.
 */
#include "text_utils.h"

namespace kestrune_types::detail {

bool is_valid_utf8(std::span<const std::uint8_t> bytes)
{
    std::size_t i = 0;
    const std::size_t size = bytes.size();
    while (i < size) {
        const std::uint8_t lead = bytes[i];
        if (lead < 0x80) {
            ++i;
            continue;
        }
        std::size_t length = 0;
        std::uint32_t code_point = 0;
        std::uint32_t smallest = 0;
        if ((lead & 0xe0) == 0xc0) {
            length = 2;
            code_point = lead & 0x1f;
            smallest = 0x80;
        } else if ((lead & 0xf0) == 0xe0) {
            length = 3;
            code_point = lead & 0x0f;
            smallest = 0x800;
        } else if ((lead & 0xf8) == 0xf0) {
            length = 4;
            code_point = lead & 0x07;
            smallest = 0x10000;
        } else {
            return false;
        }
        // Compared with what is left, so a character cut off at the end is refused before `bytes[i
        // + k]` could run past it.
        if (size - i < length) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const std::uint8_t next = bytes[i + k];
            if ((next & 0xc0) != 0x80) return false;
            code_point = (code_point << 6) | (next & 0x3f);
        }
        // The bytes c0 af decode to 0x2f, below the 0x80 that two bytes must reach, so they are
        // refused as overlong.
        if (code_point < smallest || code_point > 0x10ffff || (code_point >= 0xd800 && code_point <= 0xdfff))
            return false;
        i += length;
    }
    return true;
}

}  // namespace kestrune_types::detail
