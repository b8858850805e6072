/*
 * Turns a raw wait status into a record and a record into text.
 */
#include "sidecar/termination.h"

#include <sys/wait.h>

namespace kestrune_desktop::sidecar {
namespace {

std::string field(const std::optional<int32_t>& value) { return value ? std::to_string(*value) : "none"; }

}  // namespace

std::string render(const TerminationRecord& record)
{
    return "Termination { code: " + field(record.code) + ", signal: " + field(record.signal) + " }";
}

TerminationRecord termination_from_wait_status(int status)
{
    TerminationRecord record;
    // An exit with status 1 gives code 1 and no signal; an end by SIGKILL gives signal 9 and no
    // code.
    if (WIFEXITED(status)) record.code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) record.signal = WTERMSIG(status);
    return record;
}

}  // namespace kestrune_desktop::sidecar
