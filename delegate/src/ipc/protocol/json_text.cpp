/*
 * Writes JSON text in which the order of object members depends on their keys and not on how they
 * were added. One recursive writer sorts each object and leaves strings, numbers and other scalars
 * to Boost.JSON. The reply functions wrap such text, or an error message, in a frame together with
 * the request's id.
 */
#include "ipc/protocol/json_text.h"

#include <boost/json/serialize.hpp>
#include <boost/json/string.hpp>

#include <algorithm>
#include <vector>

namespace kestrune_delegate::ipc {
namespace {

namespace json = boost::json;

void append_string(std::string& out, std::string_view text)
{
    out += json::serialize(json::string_view(text.data(), text.size()));
}

// Sorts pointers to the members, so the value itself is neither copied nor changed, and arrays
// keep their order. {"b":1,"a":[{"d":2,"c":3}]} comes out as {"a":[{"c":3,"d":2}],"b":1}.
void append_sorted(std::string& out, const json::value& value)
{
    if (const auto* object = value.if_object()) {
        std::vector<const json::key_value_pair*> members;
        members.reserve(object->size());
        for (const auto& member : *object) members.push_back(&member);
        // std::string_view compares as unsigned bytes, which is ascending byte order.
        std::sort(members.begin(), members.end(), [](const auto* a, const auto* b) {
            return std::string_view(a->key().data(), a->key().size()) <
                   std::string_view(b->key().data(), b->key().size());
        });
        out += '{';
        for (std::size_t i = 0; i < members.size(); ++i) {
            if (i > 0) out += ',';
            append_string(out, std::string_view(members[i]->key().data(), members[i]->key().size()));
            out += ':';
            append_sorted(out, members[i]->value());
        }
        out += '}';
    } else if (const auto* array = value.if_array()) {
        out += '[';
        for (std::size_t i = 0; i < array->size(); ++i) {
            if (i > 0) out += ',';
            append_sorted(out, (*array)[i]);
        }
        out += ']';
    } else {
        out += json::serialize(value);
    }
}

// {"id":<id>,"<member>":<value>}, `value` already JSON text.
std::string reply(std::string_view id, std::string_view member, std::string_view value)
{
    // The id is escaped, but `member` and `value` go in as they are: callers pass a plain literal
    // name and finished JSON.
    std::string out = "{\"id\":";
    append_string(out, id);
    out += ",\"";
    out += member;
    out += "\":";
    out += value;
    return out + '}';
}

}  // namespace

std::string write_sorted(const json::value& value)
{
    std::string out;
    append_sorted(out, value);
    return out;
}

json::value text_or_null(const std::optional<std::string>& text)
{
    if (!text) return nullptr;
    return json::string(*text);
}

std::string result_reply(std::string_view id, const json::value& result)
{
    return reply(id, "result", write_sorted(result));
}

std::string error_reply(std::string_view id, std::string_view error)
{
    // The message has to become a quoted JSON string first, since reply inserts the value
    // unchanged.
    std::string text;
    append_string(text, error);
    return reply(id, "error", text);
}

}  // namespace kestrune_delegate::ipc
