// The command line of `freenet`: `network [--data-dir D] [--config-dir D] [--ws-api-port P]
// [--peer URL]...` and `update [--quiet]`.
#pragma once

#include "node.h"

#include <kestrune/result.h>

#include <string>
#include <variant>
#include <vector>

namespace localnode {

struct NetworkCommand {
    NodeOptions options;
};
struct UpdateCommand {
    bool quiet = false;
};
using Command = std::variant<NetworkCommand, UpdateCommand>;

// `environment` looks up a variable (for the XDG default directories). The folders not given
// are the stand-in's own, kestrune-localnode under the XDG data and config homes.
kestrune::Result<Command> parse_command_line(const std::vector<std::string>& arguments,
                                             const std::function<std::optional<std::string>(const char*)>& environment);

inline constexpr const char* usage_text =
    "usage: freenet network [--data-dir DIR] [--config-dir DIR] [--ws-api-port PORT] [--peer URL]...\n"
    "       freenet update [--quiet]";

}  // namespace localnode
