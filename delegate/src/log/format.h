// The text of one log line.
#pragma once

#include "log/log.h"

#include <string>
#include <string_view>

namespace kestrune_delegate::log {

// "2024-05-01T12:34:56.123456Z  INFO kestrune_delegate::ipc: message name=value\n",
// with terminal colour sequences when `colour` is set.
std::string format_line(const Event& event, bool colour);

// RFC 3339 in UTC with six fractional digits and the suffix Z.
std::string format_time(std::chrono::system_clock::time_point time);

// Messages and displayed values: escape, bell, backspace, form feed and delete become the
// texts \x1b, \x07, \x08, \x0c and \x7f, so logged text cannot drive a terminal; every other
// character, line breaks included, stays as it is.
std::string escape_terminal_controls(std::string_view text);

}  // namespace kestrune_delegate::log
