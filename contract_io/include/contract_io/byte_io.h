// The one reader and writer of the little-endian layout that the node speaks, both to its
// clients and to contract modules: fixed-width numbers, u32 variant indices, u64 lengths and
// counts, one-byte flags and presence markers, a byte string or text as its u64 length and
// raw bytes. Freestanding, so the contract modules, their host and the client codec share it.
#pragma once

#include <kestrune/result.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace contract_io {

class ByteWriter {
public:
    ByteWriter() = default;
    // Room for `capacity` bytes from the start, for a writer that knows what it will write.
    explicit ByteWriter(std::size_t capacity) { m_out.reserve(capacity); }

    void u8(std::uint8_t value) { m_out.push_back(value); }
    void flag(bool value) { u8(value ? 1 : 0); }
    void u32(std::uint32_t value) { little_endian(value, 4); }
    void u64(std::uint64_t value) { little_endian(value, 8); }
    // Raw bytes without a length, for fixed-size values such as ids and hashes.
    void fixed(std::span<const std::uint8_t> value) { m_out.insert(m_out.end(), value.begin(), value.end()); }
    void bytes(std::span<const std::uint8_t> value)
    {
        u64(value.size());
        fixed(value);
    }
    void text(std::string_view value)
    {
        u64(value.size());
        m_out.insert(m_out.end(), value.begin(), value.end());
    }
    // Writes the presence marker of an optional value; the caller writes the value when
    // `present`.
    bool optional(bool present)
    {
        flag(present);
        return present;
    }

    std::vector<std::uint8_t> take() && { return std::move(m_out); }

private:
    void little_endian(std::uint64_t value, int width)
    {
        for (int i = 0; i < width; ++i) m_out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }

    std::vector<std::uint8_t> m_out;
};

// Every read yields the whole value or an error naming what was being read (`what`) and
// where the input ended.
class ByteReader {
public:
    explicit ByteReader(std::span<const std::uint8_t> input) : m_input(input) {}

    kestrune::Result<std::uint8_t> u8(std::string_view what);
    // A byte that must be 0 or 1.
    kestrune::Result<bool> flag(std::string_view what);
    kestrune::Result<std::uint32_t> u32(std::string_view what);
    kestrune::Result<std::uint64_t> u64(std::string_view what);
    kestrune::Result<std::array<std::uint8_t, 32>> fixed32(std::string_view what);
    kestrune::Result<std::vector<std::uint8_t>> bytes(std::string_view what);
    // A byte string that must be UTF-8.
    kestrune::Result<std::string> text(std::string_view what);
    // The presence marker of an optional value: 0 or 1.
    kestrune::Result<bool> optional(std::string_view what);
    // A sequence or map count, refused when the remaining input cannot hold that many
    // elements of at least `min_element_bytes` each (so a forged count allocates nothing).
    kestrune::Result<std::uint64_t> count(std::string_view what, std::size_t min_element_bytes);

    std::size_t remaining() const { return m_input.size() - m_position; }

private:
    kestrune::Result<std::span<const std::uint8_t>> take(std::size_t size, std::string_view what);
    kestrune::Error ended(std::string_view what) const;

    std::span<const std::uint8_t> m_input;
    std::size_t m_position = 0;
};

// A u64 count (see ByteReader::count), then that many elements read by `read_one`, a callable
// taking ByteReader& and answering a kestrune::Result of the element.
template <typename ReadOne,
          typename Element = std::remove_cvref_t<decltype(std::declval<ReadOne&>()(std::declval<ByteReader&>()).value())>>
kestrune::Result<std::vector<Element>> read_counted(ByteReader& in, std::string_view what,
                                                    std::size_t min_element_bytes, ReadOne read_one)
{
    auto count = in.count(what, min_element_bytes);
    if (!count) return std::move(count).error();
    std::vector<Element> elements;
    if (min_element_bytes > 0) elements.reserve(static_cast<std::size_t>(*count));  // bounded by the input
    for (std::uint64_t i = 0; i < *count; ++i) {
        auto element = read_one(in);
        if (!element) return std::move(element).error();
        elements.push_back(std::move(*element));
    }
    return elements;
}

}  // namespace contract_io

// Binds `name` to the value of a Result expression, or returns its error from the enclosing
// function.
#define CONTRACT_IO_TRY(name, expr)                              \
    auto name##_result = (expr);                                 \
    if (!name##_result) return std::move(name##_result).error(); \
    auto name = std::move(name##_result).value()
