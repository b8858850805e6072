// Sends notifications to the freedesktop notification service on the session bus.
#pragma once

#include "notify/notification_command.h"

#include <string>
#include <string_view>

namespace kestrune_desktop::notify {

// The body as sent: the service may read markup in it, and the texts come from other
// publishers, so &, < and > become entities. The summary is plain text by the protocol.
std::string escape_markup(std::string_view text);

// Each notification is one detached `Notify` call; its reply and any failure (no bus, no
// service) are not seen. Handing over cannot fail. Call on the GTK main thread.
class SessionBusNotifier final : public Notifier {
public:
    kestrune::Result<void> show(const NotificationRequest& request) override;
};

}  // namespace kestrune_desktop::notify
