#include "command_line.h"

#include <gtest/gtest.h>

namespace localnode {
namespace {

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
    EXPECT_EQ(options.peers, (std::vector<std::string>{"ws://127.0.0.1:1", "ws://127.0.0.1:2"}));

    auto defaults = parse_command_line({"network"}, environment);
    ASSERT_TRUE(defaults);
    EXPECT_EQ(std::get<NetworkCommand>(*defaults).options.data_dir, "/xdg/data/freenet");
    EXPECT_EQ(std::get<NetworkCommand>(*defaults).options.config_dir, "/home/u/.config/freenet");
    EXPECT_EQ(std::get<NetworkCommand>(*defaults).options.ws_api_port, 7509);

    auto update = parse_command_line({"update", "--quiet"}, environment);
    ASSERT_TRUE(update);
    EXPECT_TRUE(std::get<UpdateCommand>(*update).quiet);

    for (const auto& bad : std::vector<std::vector<std::string>>{{},
                                                                 {"run"},
                                                                 {"network", "--ws-api-port"},
                                                                 {"network", "--ws-api-port", "70000"},
                                                                 {"network", "--bogus", "x"}}) {
        EXPECT_FALSE(parse_command_line(bad, environment));
    }
}

}  // namespace
}  // namespace localnode
