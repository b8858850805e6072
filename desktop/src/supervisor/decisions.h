// The Freenet node supervisor's pure decisions: the node's command line and what follows
// the end of one run.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestrune_desktop::supervisor {

inline constexpr std::chrono::seconds quick_exit_threshold{5};
inline constexpr int32_t update_exit_code = 42;
// The third quick run in a row ends supervision.
inline constexpr uint32_t quick_exits_tolerated = 2;

// "network", plus "--data-dir" D "--config-dir" D when the override holds a UTF-8 value D
// (the empty value included). `override_value` is the raw variable, std::nullopt when unset.
std::vector<std::string> node_arguments(const std::optional<std::string>& override_value);

enum class NextStep {
    Stop,     // the program is exiting: do not start the node again
    Update,   // exit code 42: run the update, then start again with the counter at 0
    Restart,  // start again at once
    GiveUp,   // third quick exit in a row
};

struct RunOutcome {
    std::optional<int32_t> exit_code;  // absent when a signal ended it, or no record came
    std::chrono::steady_clock::duration length;
};

struct Decision {
    NextStep step;
    uint32_t quick_exits;  // the counter after this run
};

Decision decide_after_run(bool shutting_down, const RunOutcome& run, uint32_t quick_exits);

}  // namespace kestrune_desktop::supervisor
