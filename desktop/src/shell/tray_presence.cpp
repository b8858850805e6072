#include "shell/tray_presence.h"

#include "console/console.h"

#include <gdk/gdk.h>
#include <gdk/gdkx.h>
#include <libayatana-appindicator/app-indicator.h>

#include <string>

namespace kestrune_desktop::shell {
namespace {

constexpr const char* watcher_name = "org.kde.StatusNotifierWatcher";
constexpr const char* watcher_path = "/StatusNotifierWatcher";
constexpr int bus_timeout_ms = 1000;

}  // namespace

TrayPresence::TrayPresence(AppIndicator* indicator) : m_indicator(indicator)
{
    m_bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (m_bus) {
        m_name_watch = g_bus_watch_name_on_connection(
            m_bus, watcher_name, G_BUS_NAME_WATCHER_FLAGS_NONE,
            +[](GDBusConnection*, const gchar*, const gchar*, gpointer self) { on_change(self); },
            +[](GDBusConnection*, const gchar*, gpointer self) { on_change(self); }, this, nullptr);
        // Host (un)registrations and property changes of whoever owns the watcher's name.
        m_signal_subscription = g_dbus_connection_signal_subscribe(
            m_bus, nullptr, nullptr, nullptr, watcher_path, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
            +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*, gpointer self) {
                on_change(self);
            },
            this, nullptr);
    }
    if (m_indicator) {
        m_connection_handler = g_signal_connect_swapped(m_indicator, "connection-changed",
                                                        G_CALLBACK(&TrayPresence::on_change), this);
    }
    shown();
}

TrayPresence::~TrayPresence()
{
    if (m_connection_handler) g_signal_handler_disconnect(m_indicator, m_connection_handler);
    if (m_signal_subscription) g_dbus_connection_signal_unsubscribe(m_bus, m_signal_subscription);
    if (m_name_watch) g_bus_unwatch_name(m_name_watch);
    if (m_bus) g_object_unref(m_bus);
}

void TrayPresence::on_change(gpointer self) { static_cast<TrayPresence*>(self)->shown(); }

bool TrayPresence::status_notifier_host_registered(GDBusConnection* bus)
{
    if (!bus) return false;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, watcher_name, watcher_path, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", watcher_name, "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, bus_timeout_ms, nullptr, nullptr);
    if (!reply) return false;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    bool registered = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
    g_variant_unref(value);
    g_variant_unref(reply);
    return registered;
}

bool TrayPresence::xembed_tray_present()
{
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) return false;
    Display* xdisplay = GDK_DISPLAY_XDISPLAY(display);
    std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(xdisplay));
    Atom atom = XInternAtom(xdisplay, selection.c_str(), False);
    return XGetSelectionOwner(xdisplay, atom) != None;
}

bool TrayPresence::shown()
{
    bool now = status_notifier_host_registered(m_bus) || xembed_tray_present();
    if (m_last != now) {
        (void)console::write_stderr(now ? "A tray shows Kestrune's icon: closing the window hides it to the tray.\n"
                                        : "No tray shows Kestrune's icon: closing the window quits Kestrune.\n");
        m_last = now;
    }
    return now;
}

}  // namespace kestrune_desktop::shell
