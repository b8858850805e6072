// The page's one command of the desktop program: `show_notification` with `title` and
// `body`, shown by the desktop's notification service.
#pragma once

#include <kestrune/result.h>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace kestrune_desktop::notify {

struct NotificationRequest {
    std::string app_name;
    std::string icon;
    std::string summary;
    std::string body;
};

// Hands a notification over to the desktop's notification service without waiting for it.
class Notifier {
public:
    virtual ~Notifier() = default;
    virtual kestrune::Result<void> show(const NotificationRequest& request) = 0;
};

// The answer to one command: its value, or the error whose outermost message the page receives.
using CommandAnswer = kestrune::Result<boost::json::value>;

// The text argument `key` of `command`, or the argument error naming both.
kestrune::Result<std::string> string_argument(const boost::json::object& args, std::string_view command,
                                              std::string_view key);

// Routes one of the program's own commands by exact name; std::nullopt when the name is not
// one of them (the bridge then answers "Command <name> not found").
std::optional<CommandAnswer> dispatch_command(std::string_view name, const boost::json::object& args,
                                              std::string_view executable_name, Notifier& notifier);

}  // namespace kestrune_desktop::notify
