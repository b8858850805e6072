#pragma once

#include <gio/gio.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace kestrune_desktop::testing {

// One Notify call as a recording notification server received it.
struct NotifyCall {
    std::string app_name;
    uint32_t replaces_id;
    std::string icon;
    std::string summary;
    std::string body;
    size_t action_count;
    size_t hint_count;
    int32_t expire_timeout;
};

// Reads the parameters of a Notify call.
inline NotifyCall read_notify_call(GVariant* parameters)
{
    const char *app, *icon, *summary, *body;
    guint32 replaces;
    gint32 expire;
    GVariant *actions, *hints;
    g_variant_get(parameters, "(&su&s&s&s@as@a{sv}i)", &app, &replaces, &icon, &summary, &body, &actions, &hints,
                  &expire);
    NotifyCall call{app,   replaces, icon, summary, body, g_variant_n_children(actions), g_variant_n_children(hints),
                    expire};
    g_variant_unref(actions);
    g_variant_unref(hints);
    return call;
}

// The introspection data of a freedesktop notification server, as the tests' recording servers
// offer it on their private session buses.
inline constexpr const char* notifications_xml =
    "<node><interface name='org.freedesktop.Notifications'>"
    "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
    "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>"
    "<arg type='u' direction='out'/></method>"
    "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
    "<method name='GetServerInformation'><arg type='s' direction='out'/><arg type='s' direction='out'/>"
    "<arg type='s' direction='out'/><arg type='s' direction='out'/></method>"
    "</interface></node>";

}  // namespace kestrune_desktop::testing
