// The four pieces of application state that the desktop program's handlers share. One
// instance of each lives from before the application is built until the process ends, so a
// reference to one stays valid on every thread for the whole run.
#pragma once

#include "sidecar/launcher.h"

#include <atomic>
#include <mutex>
#include <optional>

namespace kestrune_desktop::state {

// The delegate service's process; filled once by the set-up, emptied by the exit handler.
struct DelegateChild {
    std::mutex mutex;
    std::optional<sidecar::ChildHandle> handle;
};

// The Freenet node's current process; replaced by the supervisor after every start.
struct FreenetChild {
    std::mutex mutex;
    std::optional<sidecar::ChildHandle> handle;
};

// Set by the exit handler before it kills the side programs; only ever goes to true.
struct ShuttingDown {
    std::atomic<bool> value{false};
};

// Set by the tray's quit entry before it asks for the exit; lets a close of the main window
// go through instead of hiding it.
struct QuitRequested {
    std::atomic<bool> value{false};
};

// Members in registration order.
struct AppState {
    DelegateChild delegate_child;
    FreenetChild freenet_child;
    ShuttingDown shutting_down;
    QuitRequested quit_requested;
};

// Exit handling: marks the shutdown, then kills the delegate service and then the node, each
// under its own lock, ignoring failed kills. Safe to run more than once.
void kill_side_programs(AppState& state);

}  // namespace kestrune_desktop::state
