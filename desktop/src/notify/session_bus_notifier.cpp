/*
 * Delivers each notification in two asynchronous steps. show copies the request to the heap and
 * asks for the session bus, and send_notify runs from the main loop once the bus is there, escapes
 * the body and issues the call. The heap copy is what links the two steps.
 */
#include "notify/session_bus_notifier.h"

#include <gio/gio.h>

#include <memory>

namespace kestrune_desktop::notify {
namespace {

void send_notify(GObject*, GAsyncResult* result, gpointer data)
{
    // Owning the copy from the first line frees it on the early return as well.
    std::unique_ptr<NotificationRequest> request(static_cast<NotificationRequest*>(data));
    GDBusConnection* bus = g_bus_get_finish(result, nullptr);
    if (!bus) return;
    std::string body = escape_markup(request->body);
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_dbus_connection_call(bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                           "org.freedesktop.Notifications", "Notify",
                           g_variant_new("(susssasa{sv}i)", request->app_name.c_str(), 0u, request->icon.c_str(),
                                         request->summary.c_str(), body.c_str(), &actions, &hints, -1),
                           nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
    g_object_unref(bus);
}

}  // namespace

std::string escape_markup(std::string_view text)
{
    std::string escaped;
    escaped.reserve(text.size());
    // One pass over the input, so an entity just written is not escaped again: "a<b & c" becomes
    // "a&lt;b &amp; c".
    for (char c : text) {
        switch (c) {
        case '&': escaped += "&amp;"; break;
        case '<': escaped += "&lt;"; break;
        case '>': escaped += "&gt;"; break;
        default: escaped += c;
        }
    }
    return escaped;
}

kestrune::Result<void> SessionBusNotifier::show(const NotificationRequest& request)
{
    // The caller's request may be gone when the bus answers, hence the copy.
    g_bus_get(G_BUS_TYPE_SESSION, nullptr, send_notify, new NotificationRequest(request));
    return {};
}

}  // namespace kestrune_desktop::notify
