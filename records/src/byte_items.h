// Byte arrays are CBOR arrays of one unsigned integer per byte: 0x00 to 0x17 as one byte,
// 24 and up as 0x18 followed by the byte. Contract modules read tens of thousands of them per
// call and pay every instruction, so the items are taken four at a time from one 8-byte load
// where they are two-byte items, as most bytes of an id or a signature are.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

namespace kestrune_types::detail {

enum class ItemForm {
    shortest,  // as the writer writes them: 0x18 only before a byte of 24 or more
    any,       // as the reader takes them: 0x18 before any byte
};

// Per lane of 16 bits of `word`, a bit set unless the lane is a two-byte item: bit 8 when its
// low byte is not 0x18, bit 15 (in the shortest form only) when its high byte is below 24.
template <ItemForm form>
constexpr std::uint64_t lanes_not_two_byte_items(std::uint64_t word)
{
    constexpr std::uint64_t low_bytes = 0x00ff00ff00ff00ff;
    std::uint64_t bad = (((word & low_bytes) ^ 0x0018001800180018) + low_bytes) & 0x0100010001000100;
    if constexpr (form == ItemForm::shortest)
        bad |= ~(((word >> 8) & low_bytes) + 0x7fe87fe87fe87fe8) & 0x8000800080008000;
    return bad;
}

// The high bytes of the four lanes of `word`, side by side: the values of four two-byte items.
constexpr std::uint32_t lane_values(std::uint64_t word)
{
    const std::uint64_t values = (word >> 8) & 0x00ff00ff00ff00ff;
    const std::uint64_t paired = values | (values >> 8);
    return static_cast<std::uint32_t>((paired & 0xffff) | ((paired >> 16) & 0xffff0000));
}

// Reads up to `count` byte items from `at` (not past `end`) into `out` (when not null), stopping
// at the first item of another form or at the end of the input. Answers how many it read and
// moves `at` past them.
template <ItemForm form>
std::size_t read_byte_items(const std::uint8_t*& at, const std::uint8_t* end, std::uint8_t* out, std::size_t count)
{
    const std::uint8_t* position = at;
    std::size_t read = 0;
    while (read < count) {
        if constexpr (std::endian::native == std::endian::little) {
            // Eight items from two loads where they are two-byte items; else as many as are,
            // and the item that is not goes one at a time below.
            if (count - read >= 8 && end - position >= 16) {
                std::uint64_t words[2];
                __builtin_memcpy(words, position, sizeof words);
                const std::uint64_t first = lanes_not_two_byte_items<form>(words[0]);
                const std::uint64_t second = lanes_not_two_byte_items<form>(words[1]);
                if (out) {
                    // Values past the good ones are written again by the items that follow.
                    const std::uint32_t values[2] = {lane_values(words[0]), lane_values(words[1])};
                    __builtin_memcpy(out + read, values, sizeof values);
                }
                if ((first | second) == 0) {
                    read += 8;
                    position += 16;
                    continue;
                }
                const auto good = static_cast<std::size_t>(first != 0 ? std::countr_zero(first) / 16
                                                                      : 4 + std::countr_zero(second) / 16);
                read += good;
                position += 2 * good;
            } else if (count - read >= 4 && end - position >= 8) {
                std::uint64_t word;
                __builtin_memcpy(&word, position, sizeof word);
                const std::uint64_t bad = lanes_not_two_byte_items<form>(word);
                if (out) {
                    const std::uint32_t values = lane_values(word);
                    __builtin_memcpy(out + read, &values, sizeof values);
                }
                const auto good = static_cast<std::size_t>(bad == 0 ? 4 : std::countr_zero(bad) / 16);
                read += good;
                position += 2 * good;
                if (good == 4) continue;
            }
        }
        if (read == count || position == end) break;
        const std::uint8_t initial = *position;
        if (initial < 24) {
            if (out) out[read] = initial;
            position += 1;
        } else {
            if (initial != 24 || end - position < 2) break;
            if (form == ItemForm::shortest && position[1] < 24) break;
            if (out) out[read] = position[1];
            position += 2;
        }
        ++read;
    }
    at = position;
    return read;
}

}  // namespace kestrune_types::detail
