/*
 * Turns a named command with JSON arguments into a desktop notification. dispatch_command matches
 * the name, show_notification reads its two texts through string_argument, and the Notifier passed
 * in does the showing. The first step that fails ends the command, and its error becomes the
 * answer. An empty optional means the name was unknown, which callers can tell apart from a known
 * command that failed.
 */
#include "notify/notification_command.h"

#include "console/console.h"

#include <boost/json/kind.hpp>

namespace kestrune_desktop::notify {

kestrune::Result<std::string> string_argument(const boost::json::object& args, std::string_view command,
                                              std::string_view key)
{
    std::string prefix = "invalid argument `" + std::string(key) + "` of command `" + std::string(command) + "`: ";
    const boost::json::value* value = args.if_contains(key);
    if (!value) return kestrune::Error(prefix + "missing required key `" + std::string(key) + "`");
    // A key that is present but holds JSON null ends here, not in the missing-key case. A number
    // as `title` ends in "expected a string, found int64".
    if (!value->is_string())
        return kestrune::Error(prefix + "expected a string, found " +
                               std::string(boost::json::to_string(value->kind())));
    return std::string(value->get_string());
}

namespace {

CommandAnswer show_notification(const boost::json::object& args, std::string_view executable_name, Notifier& notifier)
{
    auto title = string_argument(args, "show_notification", "title");
    if (!title) return std::move(title).error();
    auto body = string_argument(args, "show_notification", "body");
    if (!body) return std::move(body).error();

    // The executable's name fills both app_name and icon.
    NotificationRequest request{std::string(executable_name), std::string(executable_name), *title, *body};
    auto handed_over = notifier.show(request);
    if (!handed_over) {
        (void)console::write_stderr("[notify] failed: " + handed_over.error().message() + " (title: " + *title + ")\n");
        return std::move(handed_over).error();
    }
    (void)console::write_stdout("[notify] shown: " + *title + " - " + *body + "\n");
    // Success has no data to return, so the answer's value is JSON null.
    return boost::json::value(nullptr);
}

}  // namespace

std::optional<CommandAnswer> dispatch_command(std::string_view name, const boost::json::object& args,
                                              std::string_view executable_name, Notifier& notifier)
{
    if (name == "show_notification") return show_notification(args, executable_name, notifier);
    return std::nullopt;
}

}  // namespace kestrune_desktop::notify
