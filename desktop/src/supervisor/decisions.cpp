/*
 * Pure functions without state of their own: the caller keeps the quick-exit counter and passes it
 * in again after each run.
 */
#include "supervisor/decisions.h"

#include <glib.h>

namespace kestrune_desktop::supervisor {

std::vector<std::string> node_arguments(const std::optional<std::string>& override_value)
{
    std::vector<std::string> args{"network"};
    if (override_value &&
        g_utf8_validate(override_value->data(), static_cast<gssize>(override_value->size()), nullptr)) {
        args.insert(args.end(), {"--data-dir", *override_value, "--config-dir", *override_value});
    }
    return args;
}

Decision decide_after_run(bool shutting_down, const RunOutcome& run, uint32_t quick_exits)
{
    if (shutting_down) return {NextStep::Stop, quick_exits};
    // Tested before the length, so a quick run that ends with this code is not counted as a quick
    // exit.
    if (run.exit_code == update_exit_code) return {NextStep::Update, 0};
    if (run.length >= quick_exit_threshold) return {NextStep::Restart, 0};
    // Starting from 0, three quick runs give 1 and 2 with a restart, then 3, which exceeds the 2
    // tolerated.
    ++quick_exits;
    if (quick_exits > quick_exits_tolerated) return {NextStep::GiveUp, quick_exits};
    return {NextStep::Restart, quick_exits};
}

}  // namespace kestrune_desktop::supervisor
