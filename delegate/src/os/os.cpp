/*
 * Reads settings from the environment and words system errors. milliseconds_env keeps the text
 * beside the parsed number, so its caller can tell absent text from text that is no valid number.
 */
#include "os/os.h"

#include <kestrune/utf8.h>

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <system_error>

namespace kestrune_delegate::os {

std::optional<std::string> utf8_env(const char* name)
{
    const char* value = std::getenv(name);
    if (value == nullptr || !kestrune::is_valid_utf8(value)) return std::nullopt;
    return std::string(value);
}

MillisecondsEnv milliseconds_env(const char* name, std::chrono::milliseconds min, std::chrono::milliseconds max)
{
    MillisecondsEnv setting{utf8_env(name), std::nullopt};
    if (!setting.text) return setting;
    const std::string& text = *setting.text;
    // Unsigned, so that a sign is no digit; bounded by `max`, so that the count fits.
    std::uint64_t count = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
    // Both tests are needed: "50ms" parses as 50 without an error but stops before the end, while
    // an overlong number is an error.
    if (error != std::errc() || end != text.data() + text.size()) return setting;
    // A negative `min` would become a huge unsigned number here and refuse nearly everything.
    if (count < static_cast<std::uint64_t>(min.count()) || count > static_cast<std::uint64_t>(max.count())) {
        return setting;
    }
    setting.value = std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(count));
    return setting;
}

kestrune::Error errno_error(int code) { return kestrune::Error(std::generic_category().message(code)); }

}  // namespace kestrune_delegate::os
