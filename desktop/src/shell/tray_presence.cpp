/*
 * Tracks whether anything on the desktop shows the tray icon, which decides between hiding and
 * quitting when the window closes. Bus events lead to ask_watcher, whose reply reaches settle
 * through on_answer; settle stores the result and releases a waiting when_known callback. Until
 * the first settle the host state is unknown, not false. An older X11 tray counts too and is
 * looked up afresh on each call of shown.
 */
#include "shell/tray_presence.h"

#include "console/console.h"

#include <gdk/gdk.h>
#include <gdk/gdkx.h>
#include <libayatana-appindicator/app-indicator.h>

#include <string>
#include <utility>

namespace kestrune_desktop::shell {
namespace {

constexpr const char* watcher_name = "org.kde.StatusNotifierWatcher";
constexpr const char* watcher_path = "/StatusNotifierWatcher";
// A watcher that has not answered by then counts as showing nothing. Long enough for one
// that a loaded machine runs seldom: nothing waits on the answer but a close asked before it.
constexpr int bus_timeout_ms = 5000;

}  // namespace

TrayPresence::TrayPresence(AppIndicator* indicator) : m_indicator(indicator)
{
    m_bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (m_bus) {
        // The watch reports the current state first: an existing owner leads to ask_watcher, a
        // missing one to settle(false), so when_known gets its answer either way.
        m_name_watch = g_bus_watch_name_on_connection(
            m_bus, watcher_name, G_BUS_NAME_WATCHER_FLAGS_NONE,
            +[](GDBusConnection*, const gchar*, const gchar*, gpointer self) {
                static_cast<TrayPresence*>(self)->ask_watcher();
            },
            +[](GDBusConnection*, const gchar*, gpointer self) { static_cast<TrayPresence*>(self)->settle(false); },
            this, nullptr);
        // Host (un)registrations and property changes of whoever owns the watcher's name.
        m_signal_subscription = g_dbus_connection_signal_subscribe(
            m_bus, nullptr, nullptr, nullptr, watcher_path, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
            +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*, gpointer self) {
                on_change(self);
            },
            this, nullptr);
    } else {
        // With no bus there is no watcher to ask, so the state is known at once and only an X11
        // tray can count.
        settle(false);
    }
    if (m_indicator) {
        m_connection_handler = g_signal_connect_swapped(m_indicator, "connection-changed",
                                                        G_CALLBACK(&TrayPresence::on_change), this);
    }
}

TrayPresence::~TrayPresence()
{
    // All three sources call back with `this`, so they are cut off before the connection they use
    // is released.
    if (m_connection_handler) g_signal_handler_disconnect(m_indicator, m_connection_handler);
    if (m_signal_subscription) g_dbus_connection_signal_unsubscribe(m_bus, m_signal_subscription);
    if (m_name_watch) g_bus_unwatch_name(m_name_watch);
    // The answer still comes, as cancelled, and then touches nothing of this object.
    if (m_asking) {
        g_cancellable_cancel(m_asking);
        g_object_unref(m_asking);
    }
    if (m_bus) g_object_unref(m_bus);
}

void TrayPresence::on_change(gpointer self)
{
    auto* presence = static_cast<TrayPresence*>(self);
    // Without a bus the host state stays false, but an X11 tray may have come or gone, so shown
    // runs to report a change.
    if (presence->m_bus)
        presence->ask_watcher();
    else
        presence->shown();
}

void TrayPresence::ask_watcher()
{
    // Only the newest question counts: an older answer may describe a watcher since replaced.
    if (m_asking) {
        g_cancellable_cancel(m_asking);
        g_object_unref(m_asking);
    }
    m_asking = g_cancellable_new();
    // NO_AUTO_START keeps the question from launching a watcher. The previous answer stays in
    // m_host_registered meanwhile, so when_known goes on using it.
    g_dbus_connection_call(m_bus, watcher_name, watcher_path, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", watcher_name, "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
                           G_DBUS_CALL_FLAGS_NO_AUTO_START, bus_timeout_ms, m_asking, &TrayPresence::on_answer, this);
}

void TrayPresence::on_answer(GObject* bus, GAsyncResult* result, gpointer self)
{
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
    // This check must come before self is used: after a cancel the object may be destroyed, or
    // m_asking may belong to a newer question.
    if (!reply && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
        g_error_free(error);
        return;  // a newer question is out, or the object is gone
    }
    if (error) g_error_free(error);
    auto* presence = static_cast<TrayPresence*>(self);
    // Cleared before settle, which would otherwise cancel a question that has already been
    // answered.
    g_clear_object(&presence->m_asking);
    bool registered = false;
    if (reply) {
        GVariant* value = nullptr;
        g_variant_get(reply, "(v)", &value);
        // The property arrives wrapped in a variant; a value that is not a boolean counts as no
        // host, as does a failed call.
        registered = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
        g_variant_unref(value);
        g_variant_unref(reply);
    }
    presence->settle(registered);
}

void TrayPresence::settle(bool host_registered)
{
    if (!host_registered && m_asking) {
        // The watcher has gone: what it was asked no longer matters.
        g_cancellable_cancel(m_asking);
        g_clear_object(&m_asking);
    }
    m_host_registered = host_registered;
    bool now = shown();
    // The slot is emptied before the call, so the callback may itself call when_known.
    if (m_waiting) std::exchange(m_waiting, nullptr)(now);
}

// Calls `then` at once when the state is known, otherwise from settle. There is a single slot: a
// second call made while waiting replaces the first callback.
void TrayPresence::when_known(std::function<void(bool shown)> then)
{
    if (m_host_registered)
        then(shown());
    else
        m_waiting = std::move(then);
}

bool TrayPresence::xembed_tray_present()
{
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) return false;
    Display* xdisplay = GDK_DISPLAY_XDISPLAY(display);
    // A tray of the older kind owns a selection named after its screen: screen 0 gives
    // "_NET_SYSTEM_TRAY_S0".
    std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(xdisplay));
    Atom atom = XInternAtom(xdisplay, selection.c_str(), False);
    // The display may be Wayland or absent, in which case the check above has already returned
    // false.
    return XGetSelectionOwner(xdisplay, atom) != None;
}

bool TrayPresence::shown()
{
    bool now = m_host_registered.value_or(false) || xembed_tray_present();
    // Writes a line only when the outcome differs from the last one reported, and not before the
    // host state is known, so startup gives no premature message.
    if (m_host_registered && m_last != now) {
        (void)console::write_stderr(now ? "A tray shows Kestrune's icon: closing the window hides it to the tray.\n"
                                        : "No tray shows Kestrune's icon: closing the window quits Kestrune.\n");
        m_last = now;
    }
    return now;
}

}  // namespace kestrune_desktop::shell
