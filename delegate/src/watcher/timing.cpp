#include "watcher/timing.h"

#include "log/log.h"
#include "os/os.h"

#include <charconv>
#include <string>

namespace kestrune_delegate::watcher {
namespace {

const log::Logger logger{"kestrune_delegate::watcher"};

// A whole number of milliseconds from a test-only variable, or nothing when it is unset or
// not such a number.
std::optional<std::chrono::milliseconds> test_override(const char* name)
{
    const auto text = os::utf8_env(name);
    if (!text) return std::nullopt;
    unsigned long long value = 0;
    const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
    if (error != std::errc() || end != text->data() + text->size() || value == 0) {
        logger.warn(std::string(name) + " is not a positive number of milliseconds - ignoring it",
                    {log::Field::text("value", *text)});
        return std::nullopt;
    }
    logger.warn(std::string(name) + " is set - the post watcher uses a test period. Test only.",
                {log::Field::number("ms", value)});
    return std::chrono::milliseconds(value);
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
