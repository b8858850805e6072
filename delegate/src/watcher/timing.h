// The post watcher's periods and pauses.
#pragma once

#include "freenet_bridge/freenet_bridge.h"

#include <chrono>

namespace kestrune_delegate::watcher {

struct Timing {
    // Every followed publisher's index is read again this often.
    std::chrono::milliseconds poll_period{180000};
    // After the connection could not be opened, or dropped, before the next one is opened.
    std::chrono::milliseconds reconnect_pause{15000};
    // The watcher's own node connection.
    freenet_bridge::BridgeTiming bridge{};

    // The service's values. Tests of the whole service shorten the two periods above with
    // KESTRUNE_TEST_WATCHER_POLL_MS and KESTRUNE_TEST_WATCHER_PAUSE_MS (milliseconds, test
    // only; each use is logged as a warning); nothing else reads them. The connection's waits
    // are the request service's (freenet_bridge::timing_from_env).
    static Timing from_environment();
};

}  // namespace kestrune_delegate::watcher
