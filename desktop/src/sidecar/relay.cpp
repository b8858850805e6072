/*
 * Takes events from the channel one at a time and writes each to the console under the program's
 * label, which paces the side program by the speed of the console.
 */
#include "sidecar/relay.h"

#include "console/console.h"

namespace kestrune_desktop::sidecar {

std::string labelled_line(std::string_view label, std::string_view line_bytes)
{
    std::string text = "[";
    text.append(label);
    text.append("] ");
    text.append(console::utf8_lossy(line_bytes));
    return text;
}

bool relay_output_line(std::string_view label, const OutputEvent& line_event)
{
    if (const auto* line = std::get_if<StdoutLine>(&line_event))
        return console::write_stdout(labelled_line(label, line->bytes)).has_value();
    if (const auto* line = std::get_if<StderrLine>(&line_event))
        return console::write_stderr(labelled_line(label, line->bytes)).has_value();
    // An event that is not an output line writes nothing and counts as written.
    return true;
}

void forward_logs(EventReceiver events, std::string label)
{
    while (auto event = events.receive()) {
        bool written = true;
        if (const auto* error = std::get_if<ProcessError>(&*event)) {
            written = console::write_stderr("[" + label + "] process error: " + error->text + "\n").has_value();
        } else if (const auto* end = std::get_if<Terminated>(&*event)) {
            written = console::write_stderr("[" + label + "] exited: " + render(end->record) + "\n").has_value();
        } else {
            written = relay_output_line(label, *event);
        }
        // Returning destroys `events`, which marks the receiver as gone; the reader threads then
        // keep emptying the pipes, so the side program does not block on a full one.
        if (!written) return;
    }
}

}  // namespace kestrune_desktop::sidecar
