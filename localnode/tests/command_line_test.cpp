/*
 * Checks which command and options parse_command_line() makes of a list of arguments, and which
 * lists it refuses. Environment variables reach the parser through a lookup function, so the tests
 * supply their own and do not depend on the variables of the process that runs them. The first
 * test shares one fixed lookup; the second builds one for each row of its table.
 */
#include "command_line.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace localnode {
namespace {

// Knows two variables and reports others as unset, XDG_CONFIG_HOME among them.
std::optional<std::string> environment(const char* name)
{
    if (std::string(name) == "HOME") return "/home/u";
    if (std::string(name) == "XDG_DATA_HOME") return "/xdg/data";
    return std::nullopt;
}

TEST(CommandLine, ReadsBothCommandsAndTheirOptions)
{
    auto network = parse_command_line({"network", "--data-dir", "/d", "--config-dir", "/c", "--ws-api-port", "7600",
                                       "--peer", "ws://127.0.0.1:1", "--peer", "ws://127.0.0.1:2"},
                                      environment);
    ASSERT_TRUE(network);
    const auto& options = std::get<NetworkCommand>(*network).options;
    EXPECT_EQ(options.data_dir, "/d");
    EXPECT_EQ(options.config_dir, "/c");
    EXPECT_EQ(options.ws_api_port, 7600);
    // A repeated --peer adds to the list, in the order given, rather than replacing the earlier
    // one.
    EXPECT_EQ(options.peers, (std::vector<std::string>{"ws://127.0.0.1:1", "ws://127.0.0.1:2"}));

    auto defaults = parse_command_line({"network"}, environment);
    ASSERT_TRUE(defaults);
    EXPECT_EQ(std::get<NetworkCommand>(*defaults).options.ws_api_port, 7509);

    auto update = parse_command_line({"update", "--quiet"}, environment);
    ASSERT_TRUE(update);
    EXPECT_TRUE(std::get<UpdateCommand>(*update).quiet);

    // One way to fail in each row: no command, an unknown command, an option without its value, a
    // port out of range and an unknown option. 70000 is above 65535, the highest port; cut to 16
    // bits it would pass as 4464.
    for (const auto& bad : std::vector<std::vector<std::string>>{{},
                                                                 {"run"},
                                                                 {"network", "--ws-api-port"},
                                                                 {"network", "--ws-api-port", "70000"},
                                                                 {"network", "--bogus", "x"}}) {
        EXPECT_FALSE(parse_command_line(bad, environment));
    }
}

// The folders the node keeps its data in when none are given are its own, never the real
// node's "freenet" folders under the same homes.
TEST(CommandLine, DefaultFoldersAreTheStandInsOwnUnderTheXdgHomes)
{
    using Variables = std::map<std::string, std::string>;
    // Each row is a whole environment with the options given beside it. The rows cover the order
    // of precedence: an option wins over an XDG variable, and an absolute XDG path wins over the
    // folder under HOME. The two folders are settled separately, so one may come from an option
    // and the other from a variable.
    const struct {
        const char* name;
        Variables variables;
        std::vector<std::string> arguments;
        std::string data_dir;  // empty: refused
        std::string config_dir;
    } cases[] = {
        {"XDG homes set",
         {{"HOME", "/home/u"}, {"XDG_DATA_HOME", "/xdg/data"}, {"XDG_CONFIG_HOME", "/xdg/config"}},
         {},
         "/xdg/data/kestrune-localnode",
         "/xdg/config/kestrune-localnode"},
        {"XDG homes unset",
         {{"HOME", "/home/u"}},
         {},
         "/home/u/.local/share/kestrune-localnode",
         "/home/u/.config/kestrune-localnode"},
        {"relative or empty XDG values ignored",
         {{"HOME", "/home/u"}, {"XDG_DATA_HOME", "xdg/data"}, {"XDG_CONFIG_HOME", ""}},
         {},
         "/home/u/.local/share/kestrune-localnode",
         "/home/u/.config/kestrune-localnode"},
        {"options given",
         {{"HOME", "/home/u"}, {"XDG_DATA_HOME", "/xdg/data"}},
         {"--data-dir", "/d", "--config-dir", "/c"},
         "/d",
         "/c"},
        {"options given, no home needed", {}, {"--data-dir", "/d", "--config-dir", "/c"}, "/d", "/c"},
        {"one option given",
         {{"HOME", "/home/u"}},
         {"--config-dir", "/c"},
         "/home/u/.local/share/kestrune-localnode",
         "/c"},
        {"XDG data home without a home",
         {{"XDG_DATA_HOME", "/xdg/data"}},
         {"--config-dir", "/c"},
         "/xdg/data/kestrune-localnode",
         "/c"},
        {"no home at all", {{"HOME", ""}}, {}, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A name missing from the row's map reads as unset, while a listed one is handed over as
        // it stands, even when empty. The parser therefore has to deal with both cases itself.
        const auto lookup = [&](const char* name) -> std::optional<std::string> {
            const auto found = c.variables.find(name);
            return found == c.variables.end() ? std::nullopt : std::optional<std::string>(found->second);
        };
        std::vector<std::string> arguments{"network"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        auto parsed = parse_command_line(arguments, lookup);
        // A refused row has no options to compare, so its config_dir is not looked at.
        if (c.data_dir.empty()) {
            EXPECT_FALSE(parsed);
            continue;
        }
        // A failure here leaves the whole test, not just this row; the trace above names the row
        // that stopped it.
        ASSERT_TRUE(parsed) << parsed.error().message();
        const auto& options = std::get<NetworkCommand>(*parsed).options;
        EXPECT_EQ(options.data_dir, c.data_dir);
        EXPECT_EQ(options.config_dir, c.config_dir);
    }
}

}  // namespace
}  // namespace localnode
