// Relays a side program's events to the desktop program's own output, each line after the
// program's label in square brackets.
#pragma once

#include "sidecar/launcher.h"

#include <string>
#include <string_view>

namespace kestrune_desktop::sidecar {

// "[label] " followed by the line decoded as UTF-8 (U+FFFD for invalid bytes), with the
// line's own terminator and nothing added.
std::string labelled_line(std::string_view label, std::string_view line_bytes);

// Writes one output line to the stream it came from; false when the write failed.
bool relay_output_line(std::string_view label, const OutputEvent& line_event);

// The delegate service's relay: lines to their streams, "[label] process error: ..." and
// "[label] exited: ..." to standard error, until the channel closes. Ends early when a line
// cannot be written; the launcher then drops the rest.
void forward_logs(EventReceiver events, std::string label);

}  // namespace kestrune_desktop::sidecar
