/*
 * Turns the text of a request frame into an envelope of id and typed request, or into an error
 * that says what was wrong and where. A streaming parser feeds a handler that keeps just the
 * top-level members; after the whole text has passed as JSON, the id is checked, then the
 * operation, then that operation's fields as the catalogue lists them. This order decides which
 * error a frame with several mistakes gets. Working data lives in the caller's memory resource,
 * while the result owns its strings and does not depend on that resource.
 */
#include "ipc/protocol/request.h"

#include "ipc/protocol/catalogue.h"

#include <boost/json/basic_parser_impl.hpp>

#include <charconv>
#include <cstdint>
#include <memory_resource>
#include <vector>

namespace kestrune_delegate::ipc {

// The variant's index is also the index into the name table, which is built from the same list of
// alternatives.
std::string_view Request::op() const { return operation_names[kind.index()]; }

namespace {

using kestrune::Error;
using kestrune::Result;
namespace json = boost::json;

// Arrays and objects nested deeper than this make the parser stop with an error.
constexpr std::size_t max_nesting = 128;

// A value of the top-level object, as far as the reader needs it: strings whole, other
// values by kind (nested arrays and objects are not kept), in the memory the parse is given.
struct Value {
    enum class Kind { string, int64, uint64, real, boolean, null, array, object };
    // The resource is handed over explicitly because std::pmr::vector does not pass its own to
    // elements of this type; without it, the text would allocate from the default resource.
    Value(Kind kind, std::pmr::memory_resource* memory) : kind(kind), text(memory) {}

    Kind kind;
    std::pmr::string text;  // the string, or the number's own text
    std::int64_t int64 = 0;
    std::uint64_t uint64 = 0;
    double real = 0;
    bool boolean = false;
};

struct Member {
    std::pmr::string key;
    Value value;
};

// std::to_chars writes the shortest text that reads back as the same value, so 1.0 comes out as
// "1" and needs the ending added. Text with a point or an exponent is left alone, and the 'n' in
// the search set does the same for inf and nan.
std::string format_real(double value)
{
    char buffer[64];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    std::string text(buffer, end);
    if (text.find_first_of(".eEn") == std::string::npos) text += ".0";  // 1 reads as 1.0, like a float
    return text;
}

// How a value is named in "invalid type" refusals.
std::string describe(const Value& value)
{
    switch (value.kind) {
    case Value::Kind::string: return "string \"" + std::string(value.text) + "\"";
    case Value::Kind::int64: return "integer `" + std::to_string(value.int64) + "`";
    case Value::Kind::uint64: return "integer `" + std::to_string(value.uint64) + "`";
    case Value::Kind::real: return "floating point `" + format_real(value.real) + "`";
    case Value::Kind::boolean: return std::string("boolean `") + (value.boolean ? "true" : "false") + "`";
    case Value::Kind::null: return "unit value";
    case Value::Kind::array: return "sequence";
    case Value::Kind::object: return "map";
    }
    return "value";
}

// Events of the JSON parser, kept for the top-level object only, in `memory`: what it refuses
// throws std::bad_alloc out of the parser.
class EnvelopeHandler {
public:
    // The key, the pending text and the members share one resource, so moving the pending text
    // into a key or value can take over its buffer instead of copying it.
    explicit EnvelopeHandler(std::pmr::memory_resource* memory)
        : m_memory(memory), m_key(memory), m_pending(memory), m_members(memory)
    {
    }

    // basic_parser asks its handler for these limits. The largest std::size_t leaves sizes to be
    // bounded by the memory resource, and nesting by max_nesting.
    static constexpr std::size_t max_array_size = static_cast<std::size_t>(-1);
    static constexpr std::size_t max_object_size = static_cast<std::size_t>(-1);
    static constexpr std::size_t max_string_size = static_cast<std::size_t>(-1);
    static constexpr std::size_t max_key_size = static_cast<std::size_t>(-1);

    bool on_document_begin(json::error_code&) { return true; }
    bool on_document_end(json::error_code&) { return true; }

    bool on_array_begin(json::error_code&) { return begin_container(Value::Kind::array); }
    bool on_array_end(std::size_t, json::error_code&) { return end_container(); }
    bool on_object_begin(json::error_code&) { return begin_container(Value::Kind::object); }
    bool on_object_end(std::size_t, json::error_code&) { return end_container(); }

    // A string may arrive in pieces, for instance around an escape. The pieces are gathered here
    // until on_string brings the last one.
    bool on_string_part(json::string_view s, std::size_t, json::error_code&)
    {
        if (m_depth == 1) m_pending.append(s.data(), s.size());
        return true;
    }
    bool on_string(json::string_view s, std::size_t, json::error_code&)
    {
        if (m_depth > 1) return true;
        Value value{Value::Kind::string, m_memory};
        value.text = std::move(m_pending);
        value.text.append(s.data(), s.size());
        m_pending.clear();
        return scalar(std::move(value));
    }
    bool on_key_part(json::string_view s, std::size_t, json::error_code&)
    {
        if (m_depth == 1) m_pending.append(s.data(), s.size());
        return true;
    }
    // The finished key waits in m_key until its value arrives; scalar or begin_container then
    // takes it. Keys of nested objects are dropped, so they cannot overwrite it.
    bool on_key(json::string_view s, std::size_t, json::error_code&)
    {
        if (m_depth != 1) return true;
        m_key = std::move(m_pending);
        m_key.append(s.data(), s.size());
        m_pending.clear();
        return true;
    }
    // Nothing is gathered, as the finished number arrives already converted in on_int64, on_uint64
    // or on_double.
    bool on_number_part(json::string_view, json::error_code&) { return true; }
    bool on_int64(std::int64_t i, json::string_view, json::error_code&)
    {
        Value value{Value::Kind::int64, m_memory};
        value.int64 = i;
        return scalar(std::move(value));
    }
    bool on_uint64(std::uint64_t u, json::string_view, json::error_code&)
    {
        Value value{Value::Kind::uint64, m_memory};
        value.uint64 = u;
        return scalar(std::move(value));
    }
    bool on_double(double d, json::string_view, json::error_code&)
    {
        Value value{Value::Kind::real, m_memory};
        value.real = d;
        return scalar(std::move(value));
    }
    bool on_bool(bool b, json::error_code&)
    {
        Value value{Value::Kind::boolean, m_memory};
        value.boolean = b;
        return scalar(std::move(value));
    }
    bool on_null(json::error_code&) { return scalar(Value{Value::Kind::null, m_memory}); }
    // basic_parser needs both comment events to exist, but parse_envelope leaves comments switched
    // off, so a comment in a frame is a syntax error.
    bool on_comment_part(json::string_view, json::error_code&) { return true; }
    bool on_comment(json::string_view, json::error_code&) { return true; }

    // What the document was when it is not an object.
    const std::optional<Value>& top_level_other() const { return m_top_level_other; }
    std::pmr::vector<Member>& members() { return m_members; }

private:
    // m_depth counts the open containers, so members of the top-level object are seen at depth 1.
    // In {"id":"a","x":[1,{"y":2}]} the array is recorded as member x by its kind only; the 1, the
    // y and the 2 arrive at depth 2 or 3 and are dropped. The depth is raised after the tests,
    // because the container itself belongs to the level outside it.
    bool begin_container(Value::Kind kind)
    {
        if (m_depth == 0 && kind != Value::Kind::object) m_top_level_other = Value{kind, m_memory};
        if (m_depth == 1) m_members.push_back({std::move(m_key), Value{kind, m_memory}});
        ++m_depth;
        return true;
    }
    bool end_container()
    {
        --m_depth;
        return true;
    }
    // Members are added in the order of the text and repeated keys are kept, so that the later
    // steps can refuse a name given twice.
    bool scalar(Value value)
    {
        if (m_depth == 0)
            m_top_level_other = std::move(value);
        else if (m_depth == 1)
            m_members.push_back({std::move(m_key), std::move(value)});
        return true;
    }

    std::pmr::memory_resource* m_memory;
    std::size_t m_depth = 0;
    std::pmr::string m_key;
    std::pmr::string m_pending;
    std::pmr::vector<Member> m_members;
    std::optional<Value> m_top_level_other;
};

// " at line L column C" for the byte offset `offset` of `text`.
std::string position(std::string_view text, std::size_t offset)
{
    const std::string_view before = text.substr(0, offset);
    const std::size_t line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
    const std::size_t last_newline = before.rfind('\n');
    const std::size_t column = last_newline == std::string_view::npos ? before.size()
                                                                      : before.size() - last_newline - 1;
    return " at line " + std::to_string(line) + " column " + std::to_string(column);
}

std::string missing_field(std::string_view name) { return "missing field `" + std::string(name) + "`"; }
std::string duplicate_field(std::string_view name) { return "duplicate field `" + std::string(name) + "`"; }
std::string expected_string(const Value& value) { return "invalid type: " + describe(value) + ", expected a string"; }

std::string unknown_operation(std::string_view given)
{
    std::string text = "unknown variant `" + std::string(given) + "`, expected one of ";
    for (std::size_t i = 0; i < operation_names.size(); ++i) {
        if (i > 0) text += ", ";
        text += "`" + std::string(operation_names[i]) + "`";
    }
    return text;
}

// The catalogue index named by an `op` value, or the refusal.
Result<std::size_t> read_operation(const Value& value)
{
    const std::size_t count = operation_names.size();
    switch (value.kind) {
    case Value::Kind::string: {
        for (std::size_t i = 0; i < count; ++i) {
            if (operation_names[i] == value.text) return i;
        }
        return Error(unknown_operation(value.text));
    }
    // The parser reports an integer as uint64 when it is too large for int64, so both kinds are
    // read here as one index. A negative number is refused as a wrong type, one past the end of
    // the table as an invalid value.
    case Value::Kind::uint64:
    case Value::Kind::int64: {
        if (value.kind == Value::Kind::int64 && value.int64 < 0) break;
        const std::uint64_t index = value.kind == Value::Kind::uint64 ? value.uint64
                                                                      : static_cast<std::uint64_t>(value.int64);
        if (index < count) return static_cast<std::size_t>(index);
        return Error("invalid value: integer `" + std::to_string(index) + "`, expected variant index 0 <= i < " +
                     std::to_string(count));
    }
    default: break;
    }
    return Error("invalid type: " + describe(value) + ", expected variant identifier");
}

// Reads member `member` into the field of `kind` that it names, if any: the field must not
// have been given before and its value must be a string (an optional field may also be null).
template <typename Kind, std::size_t I = 0>
Result<void> read_named_field(Member& member, Kind& kind, std::array<bool, field_count<Kind>>& seen)
{
    if constexpr (I == field_count<Kind>) {
        return {};  // a member that names no field
    } else {
        // Each instantiation tries one field and passes the member on to the next, so the walk
        // through the catalogue is laid out at compile time. A repeated field is refused before
        // its value is looked at, and a null counts as given.
        const auto& field = std::get<I>(Catalogue<Kind>::fields);
        if (member.key != field.name) return read_named_field<Kind, I + 1>(member, kind, seen);
        if (seen[I]) return Error(duplicate_field(field.name));
        seen[I] = true;
        auto& text = kind.*field.member;
        using Text = std::remove_cvref_t<decltype(text)>;
        if (member.value.kind == Value::Kind::string) {
            text = std::string(std::string_view(member.value.text));
        } else if (std::is_same_v<Text, std::optional<std::string>> && member.value.kind == Value::Kind::null) {
            // For a required string this branch is compiled but never taken, as the type test is
            // then false; Text{} is valid for both types.
            text = Text{};
        } else {
            return Error(expected_string(member.value));
        }
        return {};
    }
}

// The first field, in catalogue order, that is required and was not given.
template <typename Kind, std::size_t I = 0>
Result<void> check_all_present(const std::array<bool, field_count<Kind>>& seen)
{
    if constexpr (I == field_count<Kind>) {
        return {};
    } else {
        const auto& field = std::get<I>(Catalogue<Kind>::fields);
        using Text = std::remove_cvref_t<decltype(std::declval<Kind&>().*field.member)>;
        constexpr bool may_be_absent = std::is_same_v<Text, std::optional<std::string>>;
        // The first gap ends the search, so a frame that lacks several fields is told of one at a
        // time.
        if (!seen[I] && !may_be_absent) return Error(missing_field(field.name));
        return check_all_present<Kind, I + 1>(seen);
    }
}

// Reads the fields of one kind from the members other than `id` and `op`: unknown members are
// ignored, each field must be a string (an optional one may also be null or absent), given
// once; missing fields are reported after all members, in catalogue order.
template <typename Kind>
Result<Request::Kind> read_fields(std::pmr::vector<Member>& members)
{
    Kind kind{};
    std::array<bool, field_count<Kind>> seen{};
    for (auto& member : members) {
        // read_envelope has dealt with these two, so a catalogue field with either name would
        // never be filled.
        if (member.key == "id" || member.key == "op") continue;
        auto read = read_named_field(member, kind, seen);
        if (!read) return std::move(read).error();
    }
    auto complete = check_all_present<Kind>(seen);
    if (!complete) return std::move(complete).error();
    return Request::Kind(std::move(kind));
}

// Turns the run-time index into a type: the table holds one reader per alternative, in variant
// order. The index must be below the number of alternatives, which read_operation has ensured.
template <std::size_t... Index>
Result<Request::Kind> read_kind(std::size_t index, std::pmr::vector<Member>& members, std::index_sequence<Index...>)
{
    using Reader = Result<Request::Kind> (*)(std::pmr::vector<Member>&);
    constexpr Reader readers[] = {&read_fields<std::variant_alternative_t<Index, Request::Kind>>...};
    return readers[index](members);
}

// The id, then the request: the steps after the JSON syntax was accepted.
Result<Envelope> read_envelope(std::pmr::vector<Member>& members)
{
    // Points into `members`, whose contents the later steps read but do not change, so it stays
    // valid until the id is copied into the envelope.
    const std::pmr::string* id = nullptr;
    for (const auto& member : members) {
        if (member.key != "id") continue;
        if (id) return Error(duplicate_field("id"));
        if (member.value.kind != Value::Kind::string) return Error(expected_string(member.value));
        id = &member.value.text;
    }
    if (!id) return Error(missing_field("id"));
    // The reply repeats the id: a long one would make every reply, error or not, as long.
    if (id->size() > max_id_bytes) {
        return Error("invalid value: an id of " + std::to_string(id->size()) + " bytes, expected at most " +
                     std::to_string(max_id_bytes));
    }

    std::optional<std::size_t> operation;
    for (const auto& member : members) {
        if (member.key != "op") continue;
        if (operation) return Error(duplicate_field("op"));
        // The loop goes on after a good operation so that a second `op` is still found and
        // refused.
        auto read = read_operation(member.value);
        if (!read) return std::move(read).error();
        operation = *read;
    }
    if (!operation) return Error(missing_field("op"));

    auto kind = read_kind(*operation, members, std::make_index_sequence<std::variant_size_v<Request::Kind>>{});
    if (!kind) return std::move(kind).error();
    return Envelope{std::string(std::string_view(*id)), Request{std::move(*kind)}};
}

}  // namespace

Result<Envelope> parse_envelope(std::string_view text, std::pmr::memory_resource& memory)
{
    json::parse_options options;
    options.max_depth = max_nesting;
    json::basic_parser<EnvelopeHandler> parser(options, &memory);
    json::error_code ec;
    // The whole text is given at once, so an unfinished document is an error and not a wait for
    // more. The parser stops after one complete value; anything left over, as in {} {}, is
    // reported as extra data.
    const std::size_t consumed = parser.write_some(/*more=*/false, text.data(), text.size(), ec);
    if (!ec && consumed < text.size()) ec = json::error::extra_data;
    if (ec) return Error(ec.message() + position(text, consumed));

    // Errors about the content carry the position where the text ends, trailing white space left
    // out, as members do not record where they stood. The parser has accepted the text by now, so
    // it holds some other character and the search finds one.
    const std::size_t end = text.find_last_not_of(" \t\r\n") + 1;
    auto& handler = parser.handler();
    if (const auto& other = handler.top_level_other()) {
        return Error("invalid type: " + describe(*other) + ", expected a JSON object" + position(text, end));
    }
    auto envelope = read_envelope(handler.members());
    if (!envelope) return Error(envelope.error().message() + position(text, end));
    return envelope;
}

}  // namespace kestrune_delegate::ipc
