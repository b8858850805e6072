// Reading and writing the node's fixed-width little-endian encoding: u32 tags, u64 lengths
// and counts, flags and optional markers of one byte. Internal to the codec.
#pragma once

#include <freenet_api/messages.h>
#include <kestrune/result.h>

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace freenet_api::wire {

class Writer {
public:
    void u8(std::uint8_t value) { m_out.push_back(value); }
    void flag(bool value) { u8(value ? 1 : 0); }
    void u32(std::uint32_t value) { little_endian(value, 4); }
    void u64(std::uint64_t value) { little_endian(value, 8); }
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
    void key(const ContractKey& key)
    {
        fixed(key.instance_id);
        fixed(key.code_hash);
    }
    // Writes the presence marker; the caller writes the value when `present`.
    bool optional(bool present)
    {
        u8(present ? 1 : 0);
        return present;
    }

    Bytes take() && { return std::move(m_out); }

private:
    void little_endian(std::uint64_t value, int width)
    {
        for (int i = 0; i < width; ++i) m_out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }

    Bytes m_out;
};

// Every read either yields the whole value or fails; a failed reader stays failed.
class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> input) : m_input(input) {}

    kestrune::Result<std::uint8_t> u8(std::string_view what);
    kestrune::Result<bool> flag(std::string_view what);
    kestrune::Result<std::uint32_t> u32(std::string_view what);
    kestrune::Result<std::uint64_t> u64(std::string_view what);
    kestrune::Result<std::array<std::uint8_t, 32>> fixed32(std::string_view what);
    kestrune::Result<Bytes> bytes(std::string_view what);
    kestrune::Result<std::string> text(std::string_view what);
    kestrune::Result<ContractKey> key(std::string_view what);
    // The presence marker of an optional value.
    kestrune::Result<bool> optional(std::string_view what);
    // A sequence or map count, refused when the remaining input cannot hold that many
    // elements of at least `min_element_bytes` each (so a forged count allocates nothing).
    kestrune::Result<std::uint64_t> count(std::string_view what, std::size_t min_element_bytes);

private:
    kestrune::Result<std::span<const std::uint8_t>> take(std::size_t size, std::string_view what);

    std::span<const std::uint8_t> m_input;
    std::size_t m_offset = 0;
};

}  // namespace freenet_api::wire

// Binds `name` to the value of a Result expression, or returns its error from the enclosing
// function.
#define FREENET_WIRE_TRY(name, expr)                                  \
    auto name##_result = (expr);                                      \
    if (!name##_result) return std::move(name##_result).error();      \
    auto name = std::move(name##_result).value()
