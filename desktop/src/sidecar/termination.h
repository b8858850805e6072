// How a side program ended.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kestrune_desktop::sidecar {

struct TerminationRecord {
    std::optional<int32_t> code;    // exit status, when the process exited normally
    std::optional<int32_t> signal;  // number of the signal that ended it, when one did

    bool operator==(const TerminationRecord&) const = default;
};

// The record's diagnostic form, as the exited lines show it:
// "Termination { code: 1, signal: none }".
std::string render(const TerminationRecord& record);

// The record of a wait status as waitpid reports it.
TerminationRecord termination_from_wait_status(int status);

}  // namespace kestrune_desktop::sidecar
