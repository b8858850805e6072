// The node's output: one plain line per event on standard output, flushed at once so that
// whoever relays it sees it as it happens. Which lines are written KESTRUNE_LOG decides, in
// the delegate service's syntax, for the target "localnode": start-up, connections, failures
// and contract changes are at info, the default; each request's answer is at debug.
// Thread-safe.
#pragma once

#include <log_filter/filter.h>

#include <string_view>

namespace localnode {

using LogLevel = log_filter::Level;

// Reads KESTRUNE_LOG, once, at start-up: until then, and when it is unset, info and above are
// written. Directives it cannot read are named on standard error.
void log_from_env();

bool log_enabled(LogLevel level);
void log_line(std::string_view line, LogLevel level = LogLevel::info);

}  // namespace localnode
