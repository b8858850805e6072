/*
 * Turns the argument list, which starts at the command word, into a NetworkCommand or an
 * UpdateCommand, or into an Error at the first argument that does not fit. Options are read in one
 * pass, and the folders not given are filled in afterwards through xdg_dir. The environment is
 * reached only through the function passed in, and only for those folders, so with both folders
 * given HOME need not be set. No folder is created or checked here.
 */
#include "command_line.h"

#include <charconv>

namespace localnode {

using kestrune::Error;
using kestrune::Result;

namespace {

// The folder under the XDG data and config homes: the stand-in's own, so that a real node's
// folders (named "freenet") on the same machine are never read or written by it.
constexpr const char* folder_name = "kestrune-localnode";

// $XDG_<kind>_HOME/kestrune-localnode, or ~/<fallback>/kestrune-localnode. A relative XDG value
// is ignored, as the XDG rules say.
Result<std::filesystem::path> xdg_dir(const std::function<std::optional<std::string>(const char*)>& environment,
                                      const char* variable, const char* fallback)
{
    // The test for an empty value must come before front(), which is undefined on an empty string.
    // With XDG_DATA_HOME=/srv/data the result is /srv/data/kestrune-localnode, while a value of
    // data falls through to HOME.
    if (auto set = environment(variable); set && !set->empty() && set->front() == '/') {
        return std::filesystem::path(*set) / folder_name;
    }
    const auto home = environment("HOME");
    if (!home || home->empty()) {
        return Error(std::string("no HOME and no absolute ") + variable + ": give --data-dir and --config-dir");
    }
    return std::filesystem::path(*home) / fallback / folder_name;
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
    bool data_dir_given = false;
    bool config_dir_given = false;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string& option = arguments[i];
        // The name is checked before the value, so an unknown option in last place is reported as
        // unknown and not as lacking a value.
        if (option != "--data-dir" && option != "--config-dir" && option != "--ws-api-port" && option != "--peer") {
            return Error("unknown option for network: " + option);
        }
        if (i + 1 >= arguments.size()) return Error(option + " needs a value");
        // Moving i on here keeps the loop from reading the value as an option. Whatever follows is
        // taken as the value, even text starting with dashes. A repeated option keeps its last
        // value, except --peer, which collects them in order.
        const std::string& value = arguments[++i];
        if (option == "--data-dir") {
            options.data_dir = value;
            data_dir_given = true;
        } else if (option == "--config-dir") {
            options.config_dir = value;
            config_dir_given = true;
        } else if (option == "--peer") {
            options.peers.push_back(value);
        } else {
            // Parsed into a type wider than a port, so that 70000 fails the range test instead of
            // being cut to 4464 by the cast. Comparing end with the end of the text rejects
            // trailing characters, as in 80x.
            unsigned port = 0;
            const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), port);
            if (ec != std::errc() || end != value.data() + value.size() || port == 0 || port > 65535) {
                return Error("--ws-api-port needs a port number from 1 to 65535, not " + value);
            }
            options.ws_api_port = static_cast<std::uint16_t>(port);
        }
    }
    // The flag, not an empty path, decides whether the default applies, so a folder given as an
    // empty string is kept as given.
    if (!data_dir_given) {
        auto dir = xdg_dir(environment, "XDG_DATA_HOME", ".local/share");
        if (!dir) return std::move(dir).error();
        options.data_dir = std::move(dir).value();
    }
    if (!config_dir_given) {
        auto dir = xdg_dir(environment, "XDG_CONFIG_HOME", ".config");
        if (!dir) return std::move(dir).error();
        options.config_dir = std::move(dir).value();
    }
    return Command{network};
}

}  // namespace localnode
