// Byte arrays are CBOR arrays of one unsigned integer per byte: 0x00 to 0x17 as one byte,
// 24 and up as 0x18 followed by the byte. Contract modules read tens of thousands of them per
// call and pay every instruction, so the items are taken four at a time from one 8-byte load
// where they are two-byte items, as most bytes of an id or a signature are, and eight at a time
// where they are one-byte items, as every byte of a body of newlines is.
#pragma once

#include "word_loads.h"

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

// Per byte of `word`, bit 7 set when the byte is 24 or more: not a one-byte item. Exact up to
// the first such byte, which is all a reader looks at (a carry only leaves a byte of 0x98 up).
constexpr std::uint64_t bytes_not_one_byte_items(std::uint64_t word)
{
    return ((word + 0x6868686868686868) | word) & 0x8080808080808080;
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
    if constexpr (std::endian::native == std::endian::little) {
        // Runs of one-byte items eight at a time from one load, and runs of two-byte items
        // eight at a time from two loads with the one-byte item that ends them, until fewer
        // than eight items or sixteen bytes are left.
        while (count - read >= 8 && end - position >= 16) {
            const std::uint8_t* words = load_base(position);
            const std::uint64_t first_word = load_word(words);
            if ((first_word & 0xff) < 24) {
                // Values past the good ones are written again by the items that follow.
                if (out) __builtin_memcpy(out + read, &first_word, sizeof first_word);
                const std::uint64_t large = bytes_not_one_byte_items(first_word);
                const auto good = static_cast<std::size_t>(large == 0 ? 8 : std::countr_zero(large) / 8);
                read += good;
                position += good;
                continue;
            }
            const std::uint64_t second_word = load_word(words + 8);
            const std::uint64_t first = lanes_not_two_byte_items<form>(first_word);
            const std::uint64_t second = lanes_not_two_byte_items<form>(second_word);
            if (out) {
                const std::uint32_t values[2] = {lane_values(first_word), lane_values(second_word)};
                __builtin_memcpy(out + read, values, sizeof values);
            }
            if ((first | second) == 0) {
                read += 8;
                position += 16;
                continue;
            }
            const auto good = static_cast<std::size_t>(first != 0 ? std::countr_zero(first) / 16
                                                                  : 4 + std::countr_zero(second) / 16);
            // Neither a one-byte nor a two-byte item: the careful loop below says which.
            if (good == 0) break;
            read += good;
            position += 2 * good;
            // Within the sixteen bytes loaded. Anything but a one-byte item ends the items.
            if (*position >= 24) break;
            if (out) out[read] = *position;
            ++read;
            ++position;
        }
    }
    // The rest one item at a time, four at a time where they are two-byte items.
    while (read < count) {
        if constexpr (std::endian::native == std::endian::little) {
            if (count - read >= 4 && end - position >= 8) {
                const std::uint64_t word = load_word(position);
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
