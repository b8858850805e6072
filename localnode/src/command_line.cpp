#include "command_line.h"

#include <charconv>

namespace localnode {

using kestrune::Error;
using kestrune::Result;

namespace {

// $XDG_<kind>_HOME/freenet, or ~/<fallback>/freenet.
std::filesystem::path xdg_dir(const std::function<std::optional<std::string>(const char*)>& environment,
                              const char* variable, const char* fallback)
{
    if (auto set = environment(variable); set && !set->empty() && set->front() == '/') {
        return std::filesystem::path(*set) / "freenet";
    }
    const std::string home = environment("HOME").value_or("/tmp");
    return std::filesystem::path(home) / fallback / "freenet";
}

}  // namespace

Result<Command> parse_command_line(const std::vector<std::string>& arguments,
                                   const std::function<std::optional<std::string>(const char*)>& environment)
{
    if (arguments.empty()) return Error("no command given");
    const std::string& command = arguments[0];
    if (command == "update") {
        UpdateCommand update;
        for (std::size_t i = 1; i < arguments.size(); ++i) {
            if (arguments[i] != "--quiet") return Error("unknown option for update: " + arguments[i]);
            update.quiet = true;
        }
        return Command{update};
    }
    if (command != "network") return Error("unknown command: " + command);

    NetworkCommand network;
    NodeOptions& options = network.options;
    options.data_dir = xdg_dir(environment, "XDG_DATA_HOME", ".local/share");
    options.config_dir = xdg_dir(environment, "XDG_CONFIG_HOME", ".config");
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string& option = arguments[i];
        if (option != "--data-dir" && option != "--config-dir" && option != "--ws-api-port" && option != "--peer") {
            return Error("unknown option for network: " + option);
        }
        if (i + 1 >= arguments.size()) return Error(option + " needs a value");
        const std::string& value = arguments[++i];
        if (option == "--data-dir") {
            options.data_dir = value;
        } else if (option == "--config-dir") {
            options.config_dir = value;
        } else if (option == "--peer") {
            options.peers.push_back(value);
        } else {
            unsigned port = 0;
            const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), port);
            if (ec != std::errc() || end != value.data() + value.size() || port == 0 || port > 65535) {
                return Error("--ws-api-port needs a port number from 1 to 65535, not " + value);
            }
            options.ws_api_port = static_cast<std::uint16_t>(port);
        }
    }
    return Command{network};
}

}  // namespace localnode
