// Which page commands the host bridge lets through.
//
// Commands of the host's facilities are named "<facility>:<command>" (for example
// "process:open", "notification:notify"); the program's own commands have plain names
// (`show_notification`). A facility command, and any command from a page that was not served
// by the asset scheme, needs a grant; the program's own commands from its own page do not.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune_desktop::manifest {

enum class PageOrigin { Local, Remote };

struct CommandGrant {
    std::vector<std::string> window_labels;  // exact labels (patterns without wildcards)
    std::vector<std::string> webview_labels;
    PageOrigin origin = PageOrigin::Local;
};

struct CommandGrantTable {
    std::map<std::string, std::vector<CommandGrant>, std::less<>> allowed;
    std::map<std::string, std::vector<CommandGrant>, std::less<>> denied;
    bool own_command_permissions_declared = false;
};

struct CommandRequest {
    std::string_view name;
    std::string_view window_label;
    std::string_view webview_label;
    PageOrigin origin;
};

// The facility command that opens an address with the desktop's default handler.
inline constexpr std::string_view open_command = "process:open";

bool is_facility_command(std::string_view name);

// std::nullopt when the request may go on, otherwise the refusal text
// "Command <name> not allowed by ACL".
std::optional<std::string> refusal(const CommandGrantTable& table, const CommandRequest& request);

// The shipped table: the open request, for the window `main`'s own page.
CommandGrantTable shipped_command_grants();

}  // namespace kestrune_desktop::manifest
