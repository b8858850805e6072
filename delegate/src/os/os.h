// Small operating-system helpers shared by the delegate modules: environment variables read
// the way the service's settings are read, and error values for failed system calls.
#pragma once

#include <kestrune/result.h>

#include <chrono>
#include <optional>
#include <string>

namespace kestrune_delegate::os {

// The value of an environment variable when it is set (possibly empty) and valid UTF-8;
// absent otherwise. Thread-safe as long as nobody changes the environment meanwhile.
std::optional<std::string> utf8_env(const char* name);

// An environment variable meant to hold a whole number of milliseconds.
struct MillisecondsEnv {
    std::optional<std::string> text;                 // its value, as utf8_env reads it
    std::optional<std::chrono::milliseconds> value;  // when `text` is such a number within the bounds
};

// Reads `name` as decimal digits alone (no sign, no spaces, no unit) giving a number of
// milliseconds from `min` (not negative) to `max`; the caller says what it makes of a value
// that is not one.
MillisecondsEnv milliseconds_env(const char* name, std::chrono::milliseconds min,
                                 std::chrono::milliseconds max = std::chrono::milliseconds::max());

// The operating system's description of an errno value, as an error value.
kestrune::Error errno_error(int code);

}  // namespace kestrune_delegate::os
