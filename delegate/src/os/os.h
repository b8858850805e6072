// Small operating-system helpers shared by the delegate modules: environment variables read
// the way the service's settings are read, and error values for failed system calls.
#pragma once

#include <kestrune/result.h>

#include <optional>
#include <string>

namespace kestrune_delegate::os {

// The value of an environment variable when it is set (possibly empty) and valid UTF-8;
// absent otherwise. Thread-safe as long as nobody changes the environment meanwhile.
std::optional<std::string> utf8_env(const char* name);

// The operating system's description of an errno value, as an error value.
kestrune::Error errno_error(int code);

}  // namespace kestrune_delegate::os
