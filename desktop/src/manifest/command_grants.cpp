/*
 * Decides whether a page command may run. refusal first asks whether the command needs a grant at
 * all, then looks for a denial by name and finally for one grant that fits the request.
 */
#include "manifest/command_grants.h"

#include <algorithm>

namespace kestrune_desktop::manifest {
namespace {

bool contains(const std::vector<std::string>& labels, std::string_view label)
{
    return std::find(labels.begin(), labels.end(), label) != labels.end();
}

// The origin must match, and then either label is enough; an empty label list matches nothing.
bool grant_matches(const CommandGrant& grant, const CommandRequest& request)
{
    return grant.origin == request.origin && (contains(grant.webview_labels, request.webview_label) ||
                                              contains(grant.window_labels, request.window_label));
}

}  // namespace

bool is_facility_command(std::string_view name)
{
    // Both sides of the first colon must be non-empty, so ":open" and "process:" count as plain
    // names.
    size_t colon = name.find(':');
    return colon != std::string_view::npos && colon > 0 && colon + 1 < name.size();
}

std::optional<std::string> refusal(const CommandGrantTable& table, const CommandRequest& request)
{
    bool needs_grant = is_facility_command(request.name) || request.origin == PageOrigin::Remote ||
                       table.own_command_permissions_declared;
    if (!needs_grant) return std::nullopt;
    bool granted = false;
    // A denial goes by name alone and beats any grant. A remote page asking for
    // "show_notification" under the shipped table finds no entry and is refused.
    if (!table.denied.contains(request.name)) {
        if (auto grants = table.allowed.find(request.name); grants != table.allowed.end())
            granted = std::any_of(grants->second.begin(), grants->second.end(),
                                  [&](const CommandGrant& grant) { return grant_matches(grant, request); });
    }
    if (granted) return std::nullopt;
    return "Command " + std::string(request.name) + " not allowed by ACL";
}

CommandGrantTable shipped_command_grants()
{
    CommandGrantTable table;
    // Having no webview labels, this grant rests on the window label "main" alone.
    table.allowed[std::string(open_command)] = {CommandGrant{{"main"}, {}, PageOrigin::Local}};
    return table;
}

}  // namespace kestrune_desktop::manifest
