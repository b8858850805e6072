/*
 * Pulls CBOR items one at a time out of a byte span, accepting more forms than the writer
 * produces: longer heads, indefinite lengths, tags in front of values and byte strings in place of
 * arrays. The general readers build on read_head, which decodes one head and leaves its contents
 * to the caller; two faster readers take plain byte items directly and leave the position at
 * whatever they do not recognise, so that the general path reads it or words the error. All of
 * them share the read position and a nesting budget. A container is opened with open_list or
 * enter_map, next_item is asked before each item, and leave_container follows the last one, as in
 * read_byte_list.
 */
#include <kestrune_types/cbor_reader.h>

#include "byte_items.h"
#include "float_text.h"

#include <kestrune/decimal.h>
#include <kestrune/utf8.h>

#include <algorithm>
#include <bit>

namespace kestrune_types {

namespace {

bool is_utf8(std::span<const std::uint8_t> bytes)
{
    return kestrune::is_valid_utf8(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// read_u64 acts on these two tags; read_text, open_list, enter_map and read_key pass over them
// like any other tag.
constexpr std::uint64_t tag_positive_bignum = 2;
constexpr std::uint64_t tag_negative_bignum = 3;
// skip_item tests for the range from simple_false to simple_undefined, so these four values have
// to stay adjacent.
constexpr std::uint64_t simple_false = 20;
constexpr std::uint64_t simple_true = 21;
constexpr std::uint64_t simple_null = 22;
constexpr std::uint64_t simple_undefined = 23;

Error end_of_input() { return Error("failed to fill whole buffer"); }

// The offset is that of the first byte of the head in question, not of the byte inside its
// contents that was found bad.
Error syntax_error(std::size_t offset) { return Error("syntax error at offset " + kestrune::decimal_text(offset)); }

Error recursion_limit() { return Error("recursion limit exceeded"); }

// Widens a half-precision float exactly, by moving its 10 fraction bits to the top of the 52 of a
// double (a shift by 42) and rebiasing the exponent. 0x3c00 has exponent 15 and fraction 0, which
// becomes exponent 1023, so 1.0; 0xc000 gives -2.0.
double half_to_double(std::uint16_t half)
{
    const bool negative = (half >> 15) != 0;
    const int exponent = (half >> 10) & 0x1f;
    const int fraction = half & 0x3ff;
    double magnitude = 0;
    if (exponent == 0) {
        // Zero and the subnormals have no implicit leading one, so they are scaled instead of
        // assembled from bits: 0x0001 becomes 2^-24.
        magnitude = fraction * 0x1p-24;
    } else if (exponent == 0x1f) {
        // Infinity when the fraction is 0, otherwise a NaN that keeps its fraction bits.
        const std::uint64_t bits = 0x7ff0000000000000ull | (std::uint64_t(fraction) << 42);
        magnitude = std::bit_cast<double>(bits);
    } else {
        const std::uint64_t bits = (std::uint64_t(exponent - 15 + 1023) << 52) | (std::uint64_t(fraction) << 42);
        magnitude = std::bit_cast<double>(bits);
    }
    return negative ? -magnitude : magnitude;
}

// Words a head for the "invalid type" errors. Only the simple kind leaves the first switch; its
// argument then tells booleans, null and undefined apart from the rest.
std::string found_text(const CborHead& head)
{
    switch (head.kind) {
    case CborHead::Kind::unsigned_integer: return "integer `" + kestrune::decimal_text(head.argument) + "`";
    case CborHead::Kind::negative_integer: {
        // The value -1 - n, which for n = 2^64 - 1 is one beyond the unsigned 64-bit range.
        const std::string magnitude = head.argument == UINT64_MAX ? std::string("18446744073709551616")
                                                                  : kestrune::decimal_text(head.argument + 1);
        return "integer `-" + magnitude + "`";
    }
    case CborHead::Kind::bytes: return "bytes";
    case CborHead::Kind::text: return "string";
    case CborHead::Kind::array: return "sequence";
    case CborHead::Kind::map: return "map";
    case CborHead::Kind::tag: return "tag";
    case CborHead::Kind::floating_point: return "floating point `" + detail::float_text(head.float_value) + "`";
    case CborHead::Kind::break_stop: return "break";
    case CborHead::Kind::simple: break;
    }
    switch (head.argument) {
    case simple_false: return "boolean `false`";
    case simple_true: return "boolean `true`";
    case simple_null: return "null";
    case simple_undefined: return "undefined";
    default: return "simple";
    }
}

}  // namespace

// For example, the byte 0xf6 where a text is wanted gives "invalid type: null, expected string".
Error invalid_type_error(const CborHead& found, std::string_view expectation)
{
    return Error("invalid type: " + found_text(found) + ", expected " + std::string(expectation));
}

Error CborReader::invalid_byte_array_length(std::uint64_t found, std::size_t expected_size)
{
    return Error("invalid length " + kestrune::decimal_text(found) + ", expected an array of length " +
                 kestrune::decimal_text(expected_size));
}

// Hands out the next `size` bytes as a view into the input, without copying, and moves past them.
// On failure the position stays where it was.
Result<std::span<const std::uint8_t>> CborReader::take(std::uint64_t size)
{
    // Compared with what is left, not added to the position: a length near 2^64 from the input
    // would wrap the sum. Passing this check also means that the casts to size_t below lose
    // nothing where size_t has 32 bits.
    if (size > m_input.size() - m_position) return end_of_input();
    auto bytes = m_input.subspan(m_position, static_cast<std::size_t>(size));
    m_position += static_cast<std::size_t>(size);
    return bytes;
}

// Decodes the initial byte and the argument after it, and nothing of the contents: after a string
// head the position is at the first content byte. Arguments in longer form than needed are
// accepted, so 0x05 and 0x18 0x05 both read as 5. The start is kept in `offset` for errors and for
// putting the head back.
Result<CborHead> CborReader::read_head()
{
    CborHead head;
    head.offset = m_position;
    auto initial = take(1);
    if (!initial) return std::move(initial).error();
    const std::uint8_t major_type = (*initial)[0] >> 5;
    const std::uint8_t info = (*initial)[0] & 0x1f;

    // Reserved values. Let through, 28 would give a width of 16 bytes below, more than the 64-bit
    // argument holds.
    if (info >= 28 && info <= 30) return syntax_error(head.offset);
    if (info == 31) {
        switch (major_type) {
        case 2: head.kind = CborHead::Kind::bytes; break;
        case 3: head.kind = CborHead::Kind::text; break;
        case 4: head.kind = CborHead::Kind::array; break;
        case 5: head.kind = CborHead::Kind::map; break;
        case 7: head.kind = CborHead::Kind::break_stop; return head;
        default:  // integers and tags have no indefinite form
            return syntax_error(head.offset);
        }
        head.indefinite = true;
        return head;
    }

    std::uint64_t argument = info;
    if (info >= 24) {
        // 24, 25, 26 and 27 mean 1, 2, 4 and 8 bytes, most significant first: 0x19 0x01 0x00 has
        // width 2 and argument 256.
        const int width = 1 << (info - 24);
        auto extra = take(static_cast<std::uint64_t>(width));
        if (!extra) return std::move(extra).error();
        argument = 0;
        for (std::uint8_t byte : *extra) argument = (argument << 8) | byte;
    }
    head.argument = argument;

    static constexpr CborHead::Kind kinds[] = {
        CborHead::Kind::unsigned_integer,
        CborHead::Kind::negative_integer,
        CborHead::Kind::bytes,
        CborHead::Kind::text,
        CborHead::Kind::array,
        CborHead::Kind::map,
        CborHead::Kind::tag,
    };
    // Major type 7 has no entry in the table; it is split into floats and simple values below.
    if (major_type < 7) {
        head.kind = kinds[major_type];
        return head;
    }
    // Stays the kind for a value held in the initial byte or in one byte after it, so 0xf6 and
    // 0xf8 0x16 both read as null.
    head.kind = CborHead::Kind::simple;
    if (info == 25) {
        head.kind = CborHead::Kind::floating_point;
        head.float_value = half_to_double(static_cast<std::uint16_t>(argument));
    } else if (info == 26) {
        head.kind = CborHead::Kind::floating_point;
        head.float_value = std::bit_cast<float>(static_cast<std::uint32_t>(argument));
    } else if (info == 27) {
        head.kind = CborHead::Kind::floating_point;
        head.float_value = std::bit_cast<double>(argument);
    }
    return head;
}

// Reads the contents of a string whose head was just read. A definite string comes back as a view
// into the input and leaves `joined` alone; an indefinite one is gathered in `joined` and the view
// points there, so `joined` must outlive the result and must not change while it is used.
Result<std::span<const std::uint8_t>> CborReader::read_string_contents(const CborHead& head, Bytes& joined)
{
    const bool is_text = head.kind == CborHead::Kind::text;
    if (!head.indefinite) {
        auto contents = take(head.argument);
        if (!contents) return contents;
        if (is_text && !is_utf8(*contents)) return syntax_error(head.offset);
        return contents;
    }
    for (;;) {
        auto chunk = read_head();
        if (!chunk) return std::move(chunk).error();
        if (chunk->kind == CborHead::Kind::break_stop) break;
        // Chunks must be definite strings of the same kind as the whole, so strings do not nest
        // and a tag between chunks is refused.
        if (chunk->kind != head.kind || chunk->indefinite) return syntax_error(chunk->offset);
        auto contents = take(chunk->argument);
        if (!contents) return contents;
        // Checked chunk by chunk: a character split across two chunks is an error even if the
        // joined text would be valid.
        if (is_text && !is_utf8(*contents)) return syntax_error(chunk->offset);
        joined.insert(joined.end(), contents->begin(), contents->end());
    }
    return std::span<const std::uint8_t>(joined);
}

// Takes one unit of the nesting budget for an array or map being opened. The unit has to be given
// back when the container closes, or later siblings would count as nested in it.
Result<void> CborReader::enter_container()
{
    if (m_budget == 0) return recursion_limit();
    --m_budget;
    return {};
}

// Reads the byte string after a bignum tag as a big-endian integer. Leading zero bytes do not
// count, so nine bytes starting with 0x00 still fit, and an empty string is 0. With `negative` set
// no input succeeds, but the size check comes first: more than 16 significant bytes are reported
// as too large, not as negative.
Result<std::uint64_t> CborReader::read_bignum(bool negative)
{
    auto head = read_head();
    if (!head) return std::move(head).error();
    if (head->kind != CborHead::Kind::bytes) return invalid_type_error(*head, "bytes");
    Bytes joined;
    auto contents = read_string_contents(*head, joined);
    if (!contents) return std::move(contents).error();
    std::size_t first = 0;
    while (first < contents->size() && (*contents)[first] == 0) ++first;
    const std::size_t significant = contents->size() - first;
    if (significant > 16) return Error("bigint too large");
    if (negative) return Error("unexpected negative integer");
    if (significant > 8) return Error("integer too large");
    std::uint64_t value = 0;
    for (std::size_t i = first; i < contents->size(); ++i) value = (value << 8) | (*contents)[i];
    return value;
}

Result<std::uint64_t> CborReader::read_u64()
{
    for (;;) {
        auto head = read_head();
        if (!head) return std::move(head).error();
        switch (head->kind) {
        case CborHead::Kind::tag:
            if (head->argument == tag_positive_bignum || head->argument == tag_negative_bignum)
                return read_bignum(head->argument == tag_negative_bignum);
            // Goes round the outer loop: any other tag is dropped and the value behind it is read.
            continue;
        case CborHead::Kind::unsigned_integer: return head->argument;
        case CborHead::Kind::negative_integer: return Error("unexpected negative integer");
        default: return invalid_type_error(*head, "integer");
        }
    }
}

// The general way to read one byte of an array, for items that the faster path stops at, such as
// 0x19 0x00 0x05 or a tagged integer.
Result<std::uint8_t> CborReader::read_byte_item()
{
    auto value = read_u64();
    if (!value) return std::move(value).error();
    if (*value > 0xff) return Error("invalid value: integer `" + kestrune::decimal_text(*value) + "`, expected u8");
    return static_cast<std::uint8_t>(*value);
}

// Reads as many one-byte and two-byte items as it can, up to the size of `out`, and stops in front
// of the first item of another form. That is no error: a short count tells the caller to go on
// with read_byte_item. Elements of `out` beyond the count may have been overwritten, since values
// are stored several at a time before they are checked.
std::size_t CborReader::read_small_byte_items(std::span<std::uint8_t> out)
{
    const std::uint8_t* at = m_input.data() + m_position;
    const std::size_t read = detail::read_byte_items<detail::ItemForm::any>(at, m_input.data() + m_input.size(),
                                                                            out.data(), out.size());
    m_position = static_cast<std::size_t>(at - m_input.data());
    return read;
}

// Tries to read an array of exactly out.size() bytes with the shortest definite head: 0x83 for 3
// items, 0x98 0x20 for 32. On false the position is back at the head, so the caller can start
// again on the general path, but `out` may be partly filled.
bool CborReader::read_written_byte_array(std::span<std::uint8_t> out)
{
    constexpr std::uint8_t array_head = 0x80;
    constexpr std::uint8_t one_byte_argument = 24;
    const std::size_t start = m_position;
    const std::size_t left = m_input.size() - start;
    // Entering the array would fail on a spent nesting budget: the general path says so.
    if (m_budget == 0 || out.size() > 0xff) return false;
    if (out.size() < one_byte_argument) {
        if (left < 1 || m_input[start] != (array_head | out.size())) return false;
        m_position += 1;
    } else {
        if (left < 2 || m_input[start] != (array_head | one_byte_argument) || m_input[start + 1] != out.size())
            return false;
        m_position += 2;
    }
    if (read_small_byte_items(out) == out.size()) return true;
    m_position = start;
    return false;
}

Result<std::string> CborReader::read_text()
{
    for (;;) {
        auto head = read_head();
        if (!head) return std::move(head).error();
        if (head->kind == CborHead::Kind::tag) continue;
        if (head->kind != CborHead::Kind::text) return invalid_type_error(*head, "string");
        Bytes joined;
        auto contents = read_string_contents(*head, joined);
        if (!contents) return std::move(contents).error();
        return std::string(contents->begin(), contents->end());
    }
}

// Only an untagged null or undefined means absent. Any other head is put back, so that read_text
// meets the item from its start.
Result<std::optional<std::string>> CborReader::read_optional_text()
{
    auto head = read_head();
    if (!head) return std::move(head).error();
    if (head->kind == CborHead::Kind::simple && (head->argument == simple_null || head->argument == simple_undefined))
        return std::optional<std::string>();
    unread(*head);
    auto text = read_text();
    if (!text) return std::move(text).error();
    return std::optional<std::string>(std::move(text).value());
}

// Opens a list of bytes or of other items, given as an array or as a byte string. Only an array
// takes a unit of the nesting budget, so the caller calls leave_container for an array and not for
// a byte string.
Result<CborReader::ListStart> CborReader::open_list()
{
    for (;;) {
        auto head = read_head();
        if (!head) return std::move(head).error();
        switch (head->kind) {
        case CborHead::Kind::tag: continue;
        case CborHead::Kind::bytes: {
            ListStart start;
            start.is_byte_string = true;
            start.uses_joined = head->indefinite;
            auto contents = read_string_contents(*head, start.joined);
            if (!contents) return std::move(contents).error();
            // Set only for a view into the input. A view of start.joined would not follow a copy
            // of `start`, so `uses_joined` tells the caller where to look.
            if (!head->indefinite) start.bytes = *contents;
            return start;
        }
        case CborHead::Kind::array: {
            auto entered = enter_container();
            if (!entered) return std::move(entered).error();
            ListStart start;
            start.array = Container{head->argument, head->indefinite};
            return start;
        }
        default: return invalid_type_error(*head, "array");
        }
    }
}

Result<CborReader::Container> CborReader::enter_map()
{
    for (;;) {
        auto head = read_head();
        if (!head) return std::move(head).error();
        if (head->kind == CborHead::Kind::tag) continue;
        if (head->kind != CborHead::Kind::map) return invalid_type_error(*head, "map");
        auto entered = enter_container();
        if (!entered) return std::move(entered).error();
        return Container{head->argument, head->indefinite};
    }
}

// Says whether another item follows; to be asked once before each array item or map entry, not
// between a key and its value. A definite container counts down before the item is read. An
// indefinite one looks at the next head, consumes a break and puts anything else back.
Result<bool> CborReader::next_item(Container& container)
{
    if (!container.indefinite) {
        if (container.remaining == 0) return false;
        --container.remaining;
        return true;
    }
    auto head = read_head();
    if (!head) return std::move(head).error();
    if (head->kind == CborHead::Kind::break_stop) return false;
    unread(*head);
    return true;
}

// Returns a view into the input, valid as long as the input is. Byte string keys are taken too,
// without a UTF-8 check.
Result<std::string_view> CborReader::read_key()
{
    for (;;) {
        auto head = read_head();
        if (!head) return std::move(head).error();
        if (head->kind == CborHead::Kind::tag) continue;
        const bool is_string = head->kind == CborHead::Kind::text || head->kind == CborHead::Kind::bytes;
        // Refusing indefinite keys also keeps the view sound: their contents would lie in the
        // local `unused`, which is gone on return.
        if (!is_string || head->indefinite || head->argument > key_size_limit)
            return invalid_type_error(*head, "str or bytes");
        Bytes unused;
        auto contents = read_string_contents(*head, unused);
        if (!contents) return std::move(contents).error();
        return std::string_view(reinterpret_cast<const char*>(contents->data()), contents->size());
    }
}

// Alternates between the faster path and single items. For 0x82 0x19 0x00 0x05 0x07 the faster
// path reads nothing at first, read_byte_item takes the 5, and the next round's faster path takes
// the 7.
Result<Bytes> CborReader::read_byte_list()
{
    auto start = open_list();
    if (!start) return std::move(start).error();
    if (start->is_byte_string) {
        if (start->uses_joined) return std::move(start->joined);
        return Bytes(start->bytes.begin(), start->bytes.end());
    }
    Bytes bytes;
    std::size_t filled = 0;
    const bool definite = !start->array.indefinite;
    // Every item takes at least one byte of input, so the input left bounds a definite
    // array's items: make room for them once, fill it, and cut it to what was read.
    if (definite)
        bytes.resize(
            static_cast<std::size_t>(std::min<std::uint64_t>(start->array.remaining, m_input.size() - m_position)));
    for (;;) {
        if (definite) {
            const std::size_t room = static_cast<std::size_t>(
                std::min<std::uint64_t>(bytes.size() - filled, start->array.remaining));
            const std::size_t read = read_small_byte_items(std::span<std::uint8_t>(bytes).subspan(filled, room));
            filled += read;
            // Keeps next_item's count right for the items that it did not hand out itself.
            start->array.remaining -= read;
        }
        auto more = next_item(start->array);
        if (!more) return std::move(more).error();
        if (!*more) break;
        auto byte = read_byte_item();
        if (!byte) return std::move(byte).error();
        if (definite) {
            // In bounds even when the head claims more items than the input holds: `bytes` has a
            // place for each byte that was left, each item used at least one, and read_byte_item
            // fails once the input runs out.
            bytes[filled++] = *byte;
        } else {
            bytes.push_back(*byte);
        }
    }
    if (definite) bytes.resize(filled);
    leave_container();
    return bytes;
}

// Passes over one complete item of any type, with everything nested in it, and still checks it:
// strings for UTF-8, simple values for known ones, breaks for their place.
Result<void> CborReader::skip_item()
{
    // Iterative, so that nesting up to the budget costs no machine stack: one frame per open
    // array or map, and every open one holds a unit of the budget.
    struct Frame {
        std::uint64_t remaining = 0;  // items of an array, entries of a map (definite only)
        bool indefinite = false;
        bool is_map = false;
        bool value_pending = false;  // a map key was read, its value not yet
    };
    std::array<Frame, nesting_budget> frames;
    std::size_t depth = 0;
    bool after_tag = false;

    for (;;) {
        auto head = read_head();
        if (!head) return std::move(head).error();
        bool item_complete = true;
        switch (head->kind) {
        case CborHead::Kind::tag: after_tag = true; continue;
        case CborHead::Kind::break_stop: {
            // A break may end only an indefinite container, and in a map only between entries, not
            // where a value is due. Nor may it follow a tag, which needs an item to apply to.
            const bool closes = depth > 0 && frames[depth - 1].indefinite && !frames[depth - 1].value_pending;
            if (!closes || after_tag) return invalid_type_error(*head, "non-break");
            --depth;
            ++m_budget;
            break;
        }
        case CborHead::Kind::simple:
            if (head->argument < simple_false || head->argument > simple_undefined)
                return invalid_type_error(*head, "known simple value");
            break;
        case CborHead::Kind::bytes:
        case CborHead::Kind::text: {
            Bytes joined;
            auto contents = read_string_contents(*head, joined);
            if (!contents) return std::move(contents).error();
            break;
        }
        case CborHead::Kind::array:
        case CborHead::Kind::map: {
            auto entered = enter_container();
            if (!entered) return entered;
            frames[depth++] = Frame{head->argument, head->indefinite, head->kind == CborHead::Kind::map, false};
            // An opened container is not finished yet, unless it is definite and empty: the loop
            // below then closes it at once.
            item_complete = false;
            break;
        }
        case CborHead::Kind::unsigned_integer:
        case CborHead::Kind::negative_integer:
        case CborHead::Kind::floating_point: break;
        }
        after_tag = false;

        // Count the finished item in its container; close definite containers that are full,
        // each of which is then a finished item of the one around it.
        for (;;) {
            if (item_complete) {
                if (depth == 0) return {};
                Frame& top = frames[depth - 1];
                // A key only marks its value as due; the entry is counted when the value is
                // finished. In a map of one entry `remaining` thus goes from 1 to 0 after the
                // second item.
                if (top.is_map && !top.value_pending) {
                    top.value_pending = true;
                } else {
                    top.value_pending = false;
                    if (!top.indefinite) --top.remaining;
                }
            }
            Frame& top = frames[depth - 1];
            if (top.indefinite || top.remaining != 0 || top.value_pending) break;
            --depth;
            ++m_budget;
            // The closed container now counts in its parent, so one item can close several levels:
            // in 0x81 0x81 0x05 the 5 ends the inner array, which ends the outer one, and the
            // function returns at depth 0.
            item_complete = true;
        }
    }
}

}  // namespace kestrune_types
