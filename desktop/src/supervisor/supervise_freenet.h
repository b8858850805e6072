// Keeps the Freenet node running beside the desktop program: starts it, relays its output,
// restarts it when it ends, runs its update step after exit code 42 and gives up after the
// third quick exit in a row.
#pragma once

#include "state/app_state.h"

#include <string>
#include <vector>

namespace kestrune_desktop::supervisor {

// Runs until supervision ends; blocks the calling thread (start it on a thread of its own:
// the node is killed when that thread ends).
void supervise_freenet(state::AppState& app, std::vector<std::string> node_args);

}  // namespace kestrune_desktop::supervisor
