// Whether anything on the desktop shows the tray icon: a StatusNotifier host (through the
// session bus's org.kde.StatusNotifierWatcher) or an XEmbed system tray (the indicator's
// fallback, the owner of the _NET_SYSTEM_TRAY_S<screen> selection). Without either, the
// tray's Quit cannot be reached, so closing the window has to end the program.
#pragma once

#include <gio/gio.h>

#include <optional>

typedef struct _AppIndicator AppIndicator;

namespace kestrune_desktop::shell {

class TrayPresence {
public:
    // Follows the watcher on the session bus, its host registrations and the indicator's
    // connection changes, and logs which close behaviour is in force whenever it changes.
    explicit TrayPresence(AppIndicator* indicator);
    TrayPresence(const TrayPresence&) = delete;
    TrayPresence& operator=(const TrayPresence&) = delete;
    ~TrayPresence();

    // Looks again now (one short bus call and one X request), logs a change, and answers.
    bool shown();

private:
    static bool status_notifier_host_registered(GDBusConnection* bus);
    static bool xembed_tray_present();
    static void on_change(gpointer self);

    AppIndicator* m_indicator;
    GDBusConnection* m_bus = nullptr;
    guint m_name_watch = 0;
    guint m_signal_subscription = 0;
    gulong m_connection_handler = 0;
    std::optional<bool> m_last;
};

}  // namespace kestrune_desktop::shell
