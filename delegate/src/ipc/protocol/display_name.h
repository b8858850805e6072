// The display name fallback: how every answer names a publisher whose profile title or
// display name is blank.
#pragma once

#include <string>
#include <string_view>

namespace kestrune_delegate::ipc {

inline constexpr std::string_view untitled_publication = "Untitled Publication";

// `name` unchanged when it holds a character that is not white space (Unicode White_Space),
// else "Untitled Publication".
std::string display_name_or_fallback(std::string_view name);

}  // namespace kestrune_delegate::ipc
