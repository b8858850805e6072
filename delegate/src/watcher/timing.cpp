#include "watcher/timing.h"

#include "log/log.h"
#include "os/os.h"
#include "watcher/logger.h"

#include <string>

namespace kestrune_delegate::watcher {
namespace {

// A positive whole number of milliseconds from a test-only variable, or nothing when it is
// unset or not such a number.
std::optional<std::chrono::milliseconds> test_override(const char* name)
{
    const auto period = os::milliseconds_env(name, std::chrono::milliseconds(1));
    if (!period.text) return std::nullopt;
    if (!period.value) {
        logger.warn(std::string(name) + " is not a positive number of milliseconds - ignoring it",
                    {log::Field::text("value", *period.text)});
        return std::nullopt;
    }
    logger.warn(std::string(name) + " is set - the post watcher uses a test period. Test only.",
                {log::Field::number("ms", period.value->count())});
    return period.value;
}

}  // namespace

Timing Timing::from_environment()
{
    Timing timing;
    timing.bridge = freenet_bridge::timing_from_env();
    if (auto poll = test_override("KESTRUNE_TEST_WATCHER_POLL_MS")) timing.poll_period = *poll;
    if (auto pause = test_override("KESTRUNE_TEST_WATCHER_PAUSE_MS")) timing.reconnect_pause = *pause;
    return timing;
}

}  // namespace kestrune_delegate::watcher
