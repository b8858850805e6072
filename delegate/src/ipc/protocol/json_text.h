// JSON text as the service writes it: compact, standard string escaping, and the members of
// every object in ascending byte order of their keys, whatever the order of insertion.
#pragma once

#include <boost/json/value.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace kestrune_delegate::ipc {

std::string write_sorted(const boost::json::value& value);

// The text, or null when absent.
boost::json::value text_or_null(const std::optional<std::string>& text);

// A reply frame: `id` first, then `result` (written sorted) or `error`.
std::string result_reply(std::string_view id, const boost::json::value& result);
std::string error_reply(std::string_view id, std::string_view error);

}  // namespace kestrune_delegate::ipc
