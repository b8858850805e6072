#include "os/os.h"

#include <kestrune/utf8.h>

#include <cstdlib>
#include <system_error>

namespace kestrune_delegate::os {

std::optional<std::string> utf8_env(const char* name)
{
    const char* value = std::getenv(name);
    if (value == nullptr || !kestrune::is_valid_utf8(value)) return std::nullopt;
    return std::string(value);
}

kestrune::Error errno_error(int code) { return kestrune::Error(std::generic_category().message(code)); }

}  // namespace kestrune_delegate::os
