// Whether anything on the desktop shows the tray icon: a StatusNotifier host (through the
// session bus's org.kde.StatusNotifierWatcher) or an XEmbed system tray (the indicator's
// fallback, the owner of the _NET_SYSTEM_TRAY_S<screen> selection). Without either, the
// tray's Quit cannot be reached, so closing the window has to end the program.
//
// The watcher is asked without waiting for it: the main loop goes on while an answer is out,
// however slow the watcher is, and the last answer is what closing the window goes by.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <optional>

typedef struct _AppIndicator AppIndicator;

namespace kestrune_desktop::shell {

class TrayPresence {
public:
    // Follows the watcher on the session bus, its host registrations and the indicator's
    // connection changes, and logs which close behaviour is in force once it is known and
    // whenever it changes.
    explicit TrayPresence(AppIndicator* indicator);
    TrayPresence(const TrayPresence&) = delete;
    TrayPresence& operator=(const TrayPresence&) = delete;
    ~TrayPresence();

    // From the watcher's last answer and one X request; false while the first answer is out.
    // Logs a change.
    bool shown();

    // Calls `then` with shown() once the watcher's first answer is in: at once, or later from
    // the main loop. A later call replaces one still waiting.
    void when_known(std::function<void(bool shown)> then);

private:
    void ask_watcher();
    void settle(bool host_registered);
    static void on_answer(GObject* bus, GAsyncResult* result, gpointer self);
    static void on_change(gpointer self);
    static bool xembed_tray_present();

    AppIndicator* m_indicator;
    GDBusConnection* m_bus = nullptr;
    guint m_name_watch = 0;
    guint m_signal_subscription = 0;
    gulong m_connection_handler = 0;
    GCancellable* m_asking = nullptr;  // the question out, if any
    std::optional<bool> m_host_registered;
    std::function<void(bool)> m_waiting;
    std::optional<bool> m_last;
};

}  // namespace kestrune_desktop::shell
