// CBOR input as the records accept it. Readers are lenient where writers are strict: tags are
// skipped, byte strings stand in for byte arrays and byte lists, lengths may be indefinite and
// heads longer than needed, and keys that name no field are skipped. Every failure is an error
// value; no input makes the reader read past its buffer, recurse without bound or allocate more
// than the input could describe.
//
// Error texts: the semantic ones are fixed ("invalid type: string, expected integer",
// "missing field `signature`", ...); the input ending inside an item is "failed to fill whole
// buffer"; malformed CBOR is "syntax error at offset N"; too deep nesting is "recursion limit
// exceeded".
#pragma once

#include <kestrune/result.h>
#include <kestrune_types/cbor_writer.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune_types {

using kestrune::Error;
using kestrune::Result;

// One item head: the major type with its argument, as read from the input.
struct CborHead {
    enum class Kind : std::uint8_t {
        unsigned_integer,
        negative_integer,
        bytes,
        text,
        array,
        map,
        tag,
        simple,
        floating_point,
        break_stop,
    };

    Kind kind = Kind::unsigned_integer;
    bool indefinite = false;     // bytes, text, array or map without a length
    std::uint64_t argument = 0;  // value, length, count, tag number or simple value
    double float_value = 0;
    std::size_t offset = 0;  // of the head's first byte
};

// "invalid type: <what was found>, expected <expectation>".
Error invalid_type_error(const CborHead& found, std::string_view expectation);

// Reads items from a complete buffer. One reader reads one record; after a failure it is spent.
class CborReader {
public:
    // Keys are compared where they lie in the input; a key longer than this is refused.
    static constexpr std::size_t key_size_limit = 4096;
    // Entering a map or an array takes one unit, leaving it gives the unit back.
    static constexpr unsigned nesting_budget = 256;

    explicit CborReader(std::span<const std::uint8_t> input) : m_input(input) {}

    std::size_t offset() const { return m_position; }
    // The input from the current position on, and a step over the first `size` bytes of it,
    // for a caller that has read them itself.
    std::span<const std::uint8_t> rest() const { return m_input.subspan(m_position); }
    void skip_read(std::size_t size) { m_position += std::min(size, m_input.size() - m_position); }

    // An unsigned integer of any head width, or a positive bignum that fits 64 bits.
    Result<std::uint64_t> read_u64();
    // A text string, definite or chunked, of valid UTF-8.
    Result<std::string> read_text();
    // Null or undefined as absent, anything else read as a text.
    Result<std::optional<std::string>> read_optional_text();
    // The first N items of an array of bytes, or the first N bytes of a byte string.
    template <std::size_t N>
    Result<std::array<std::uint8_t, N>> read_byte_array();
    // An array of bytes, or a byte string, of any length.
    Result<Bytes> read_byte_list();
    // An array of records; a byte string there holds bytes where records belong, so only an
    // empty one reads (as an empty list). `record_name` goes into "expected struct <name>".
    template <typename Record>
    Result<std::vector<Record>> read_record_list(std::string_view record_name);
    // A map, definite or indefinite. For each entry `on_key(key)` is called with the key's
    // bytes and must read (or skip) the entry's value; it returns Result<void>.
    template <typename OnKey>
    Result<void> read_map(OnKey&& on_key);
    // Any one well-formed item, with everything inside it.
    Result<void> skip_item();

    // Building blocks of the templates above.
    struct Container {
        std::uint64_t remaining = 0;
        bool indefinite = false;
    };
    struct ListStart {
        bool is_byte_string = false;
        std::span<const std::uint8_t> bytes;  // a byte string's contents
        Bytes joined;                         // a chunked byte string's contents, joined
        bool uses_joined = false;
        Container array;  // otherwise an entered array

        std::span<const std::uint8_t> contents() const
        {
            return uses_joined ? std::span<const std::uint8_t>(joined) : bytes;
        }
    };
    Result<ListStart> open_list();
    Result<bool> next_item(Container& container);
    void leave_container() { ++m_budget; }
    Result<std::uint8_t> read_byte_item();
    // Reads into `out` the byte items that come next as a one-byte integer (0 to 23) or a
    // two-byte one (24 and the value), stopping at the first other item or the end of the
    // input; returns how many it read. Nearly every item of a byte array has this form, and
    // contract modules decode these arrays item by item under an interpreter, so this path
    // avoids the general item reader there.
    std::size_t read_small_byte_items(std::span<std::uint8_t> out);
    // The array as the writer writes one of N bytes (its head in the shortest form, then N items
    // that read_small_byte_items takes), read as the general path below would read it; false,
    // with nothing read, for anything else.
    bool read_written_byte_array(std::span<std::uint8_t> out);
    static Error invalid_byte_array_length(std::uint64_t found, std::size_t expected_size);

private:
    Result<CborHead> read_head();
    void unread(const CborHead& head) { m_position = head.offset; }
    Result<void> enter_container();
    Result<Container> enter_map();
    Result<std::string_view> read_key();
    Result<std::span<const std::uint8_t>> take(std::uint64_t size);
    // The contents of a byte or text string whose head was just read; chunks of an
    // indefinite one are joined into `joined`. Text is checked to be UTF-8.
    Result<std::span<const std::uint8_t>> read_string_contents(const CborHead& head, Bytes& joined);
    Result<std::uint64_t> read_bignum(bool negative);

    std::span<const std::uint8_t> m_input;
    std::size_t m_position = 0;
    unsigned m_budget = nesting_budget;
};

template <std::size_t N>
Result<std::array<std::uint8_t, N>> CborReader::read_byte_array()
{
    std::array<std::uint8_t, N> written{};
    if (read_written_byte_array(written)) return written;
    auto start = open_list();
    if (!start) return std::move(start).error();
    std::array<std::uint8_t, N> result{};
    if (start->is_byte_string) {
        auto bytes = start->contents();
        if (bytes.size() < N) return invalid_byte_array_length(bytes.size(), N);
        for (std::size_t i = 0; i < N; ++i) result[i] = bytes[i];
        return result;
    }
    // Items beyond N stay in the input, where the enclosing reader meets them.
    for (std::size_t i = 0; i < N; ++i) {
        if (!start->array.indefinite) {
            const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(N - i, start->array.remaining));
            const std::size_t read = read_small_byte_items(std::span<std::uint8_t>(result).subspan(i, wanted));
            start->array.remaining -= read;
            i += read;
            if (i == N) break;
        }
        auto more = next_item(start->array);
        if (!more) return std::move(more).error();
        if (!*more) return invalid_byte_array_length(i, N);
        auto byte = read_byte_item();
        if (!byte) return std::move(byte).error();
        result[i] = *byte;
    }
    leave_container();
    return result;
}

template <typename Record>
Result<std::vector<Record>> CborReader::read_record_list(std::string_view record_name)
{
    auto start = open_list();
    if (!start) return std::move(start).error();
    std::vector<Record> records;
    if (start->is_byte_string) {
        auto bytes = start->contents();
        if (bytes.empty()) return records;
        CborHead first_byte{CborHead::Kind::unsigned_integer, false, bytes[0], 0, 0};
        return invalid_type_error(first_byte, std::string("struct ").append(record_name));
    }
    for (;;) {
        auto more = next_item(start->array);
        if (!more) return std::move(more).error();
        if (!*more) break;
        auto record = Record::deserialize(*this);
        if (!record) return std::move(record).error();
        records.push_back(std::move(record).value());
    }
    leave_container();
    return records;
}

template <typename OnKey>
Result<void> CborReader::read_map(OnKey&& on_key)
{
    auto map = enter_map();
    if (!map) return std::move(map).error();
    for (;;) {
        auto more = next_item(*map);
        if (!more) return std::move(more).error();
        if (!*more) break;
        auto key = read_key();
        if (!key) return std::move(key).error();
        Result<void> value = on_key(*key);
        if (!value) return value;
    }
    leave_container();
    return {};
}

}  // namespace kestrune_types
