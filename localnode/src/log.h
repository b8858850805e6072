// The node's output: one plain line per event on standard output, flushed at once so that
// whoever relays it sees it as it happens. Thread-safe.
#pragma once

#include <string_view>

namespace localnode {

void log_line(std::string_view line);

}  // namespace localnode
