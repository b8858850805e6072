/*
 * Decides whether this launch is the first in the session by requesting a well-known bus name.
 * acquire either claims the name and registers an object that serves Activate, or sends the
 * arguments and directory to the owner, whose handle_method passes them to the stored callback.
 * Both processes derive the name and the object path from the same application id, which is how
 * the second finds the first. Incoming calls are delivered by the main loop, so the first instance
 * hears of later launches only while its loop runs.
 */
#include "shell/single_instance.h"

#include <algorithm>
#include <filesystem>
#include <unistd.h>

namespace kestrune_desktop::shell {
namespace {

constexpr const char* interface_name = "com.kestrune.desktop.SingleInstance";
// The argument types here must stay in step with the "(as&s)" that handle_method unpacks and the
// "(ass)" that notify_running_instance packs.
constexpr const char* introspection_xml =
    "<node><interface name='com.kestrune.desktop.SingleInstance'>"
    "<method name='Activate'><arg type='as' name='args' direction='in'/>"
    "<arg type='s' name='cwd' direction='in'/></method>"
    "</interface></node>";
// org.freedesktop.DBus.RequestName: fail instead of queueing; no replacement either way.
constexpr guint32 do_not_queue = 4;
constexpr guint32 primary_owner = 1;
constexpr guint32 name_exists = 3;
constexpr int activate_timeout_ms = 5000;

// Turns the bus name into an object path: "org.example.App.SingleInstance" becomes
// "/org/example/App/SingleInstance".
std::string object_path_for(std::string_view bus_name)
{
    std::string path = "/" + std::string(bus_name);
    std::replace(path.begin(), path.end(), '.', '/');
    return path;
}

// D-Bus strings must be valid UTF-8 while program arguments can hold any bytes, so invalid ones
// are replaced instead of losing the whole call.
std::string utf8_or_replaced(const std::string& text)
{
    char* valid = g_utf8_make_valid(text.c_str(), static_cast<gssize>(text.size()));
    std::string result(valid);
    g_free(valid);
    return result;
}

// Gives empty text when the directory cannot be read or is not UTF-8; unlike an argument, a path
// with replaced bytes would name another place.
std::string current_directory_text()
{
    std::error_code error;
    std::string cwd = std::filesystem::current_path(error).string();
    if (error || !g_utf8_validate(cwd.c_str(), -1, nullptr)) return "";
    return cwd;
}

}  // namespace

SingleInstanceGuard::SingleInstanceGuard(std::string_view application_id, SecondLaunch on_second_launch)
    : m_bus_name(std::string(application_id) + ".SingleInstance"),
      m_object_path(object_path_for(m_bus_name)),
      m_on_second_launch(std::move(on_second_launch))
{
}

SingleInstanceGuard::~SingleInstanceGuard()
{
    // Needs m_bus, so it runs before the connection is unreferenced.
    release();
    if (m_introspection) g_dbus_node_info_unref(m_introspection);
    if (m_bus) g_object_unref(m_bus);
}

void SingleInstanceGuard::handle_method(GDBusConnection*, const char*, const char*, const char*, const char* method,
                                        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self)
{
    auto* guard = static_cast<SingleInstanceGuard*>(self);
    if (std::string_view(method) != "Activate") {
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "unknown method");
        return;
    }
    GVariantIter* arg_iter = nullptr;
    const char* cwd = nullptr;
    // The "&s" makes cwd point into parameters, while the iterator is newly allocated and must be
    // freed.
    g_variant_get(parameters, "(as&s)", &arg_iter, &cwd);
    std::vector<std::string> args;
    const char* arg = nullptr;
    while (g_variant_iter_next(arg_iter, "&s", &arg)) args.emplace_back(arg);
    g_variant_iter_free(arg_iter);
    // Copied before the reply, because returning a value gives up the invocation and with it the
    // parameters that cwd points into.
    std::string working_directory(cwd);
    // Replying before the callback lets the second launch end without waiting for the window work.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    guard->m_on_second_launch(std::move(args), std::move(working_directory));
}

SingleInstanceGuard::Role SingleInstanceGuard::acquire(const std::vector<std::string>& args)
{
    m_bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!m_bus) return Role::Alone;
    GVariant* reply = g_dbus_connection_call_sync(m_bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName",
                                                  g_variant_new("(su)", m_bus_name.c_str(), do_not_queue),
                                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    // A bus that cannot answer must not keep the program from starting, so the launch goes on
    // unguarded.
    if (!reply) return Role::Alone;
    guint32 answer = 0;
    g_variant_get(reply, "(u)", &answer);
    g_variant_unref(reply);
    // Answer 3 makes this launch Second, even if the call to the owner then fails; 1 goes on to
    // First, and any other value runs as Alone.
    if (answer == name_exists) {
        notify_running_instance(args);
        return Role::Second;
    }
    if (answer != primary_owner) return Role::Alone;
    m_owns_name = true;

    m_introspection = g_dbus_node_info_new_for_xml(introspection_xml, nullptr);
    static const GDBusInterfaceVTable vtable{&SingleInstanceGuard::handle_method, nullptr, nullptr, {}};
    // `this` is handed over without a destroy notify, so the guard must stay at its address until
    // release unregisters the object.
    m_registration = g_dbus_connection_register_object(m_bus, m_object_path.c_str(), m_introspection->interfaces[0],
                                                       &vtable, this, nullptr, nullptr);
    return Role::First;
}

void SingleInstanceGuard::notify_running_instance(const std::vector<std::string>& args)
{
    // A connection of its own, so that nothing queued on the shared one delays the call.
    char* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!address) return;
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    g_free(address);
    if (!connection) return;
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
    // The builder copies each string, so the temporary may end with the statement.
    for (const auto& arg : args) g_variant_builder_add(&list, "s", utf8_or_replaced(arg).c_str());
    std::string cwd = current_directory_text();
    // Waits up to 5 seconds for the owner's reply. g_variant_new consumes the builder, and the
    // call takes the floating tuple.
    GVariant* reply = g_dbus_connection_call_sync(connection, m_bus_name.c_str(), m_object_path.c_str(), interface_name,
                                                  "Activate", g_variant_new("(ass)", &list, cwd.c_str()), nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, activate_timeout_ms, nullptr, nullptr);
    if (reply) g_variant_unref(reply);
    g_dbus_connection_close_sync(connection, nullptr, nullptr);
    g_object_unref(connection);
}

// May run more than once: the registration id and the ownership flag are cleared, so a later call,
// such as the destructor's, does nothing further.
void SingleInstanceGuard::release()
{
    if (!m_bus) return;
    if (m_registration) g_dbus_connection_unregister_object(m_bus, m_registration);
    m_registration = 0;
    if (m_owns_name) {
        GVariant* reply = g_dbus_connection_call_sync(
            m_bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
            g_variant_new("(s)", m_bus_name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        if (reply) g_variant_unref(reply);
        m_owns_name = false;
    }
}

}  // namespace kestrune_desktop::shell
