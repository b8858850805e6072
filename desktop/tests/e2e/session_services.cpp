// What a desktop session offers the program under test, for the window's end-to-end test:
//   session_services notifications   serves org.freedesktop.Notifications on the session bus
//                                    and prints each Notify call as one JSON line
//   session_services tray-watcher [ms]
//                                    serves a minimal org.kde.StatusNotifierWatcher with a
//                                    host registered, so the tray icon counts as shown; with
//                                    ms, each of its properties is answered ms late
//   session_services close-window    asks the main window to close (WM_DELETE_WINDOW)
//   session_services window-state    prints "viewable", "unmapped" or "missing"
//   session_services frames [ms]     waits for the main window to map, then captures it every
//                                    40 ms for ms milliseconds (2000) and prints one line a frame
// The two services print "ready" once they own their bus name and run until killed.
#include "main_window_x11.h"
#include "notification_server.h"

#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>
#include <gio/gio.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using namespace kestrune_desktop;

using kestrune_desktop::testing::notifications_xml;

// GDBus checks incoming calls against this description before a handler sees them, which is why
// the handlers unpack arguments without testing their types.
constexpr const char* watcher_xml =
    "<node><interface name='org.kde.StatusNotifierWatcher'>"
    "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
    "<method name='RegisterStatusNotifierHost'><arg type='s' direction='in'/></method>"
    "<property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
    "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
    "<property name='ProtocolVersion' type='i' access='read'/>"
    "<signal name='StatusNotifierItemRegistered'><arg type='s'/></signal>"
    "<signal name='StatusNotifierHostRegistered'/>"
    "</interface></node>";

// Flushes after each line, since stdout to a pipe is block-buffered and a test waiting for "ready"
// or a JSON line would otherwise see nothing while the service runs on.
void print_line(const std::string& line)
{
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

// Answers the two queries with fixed values; whatever else arrives is read as a Notify call,
// printed and given an id.
void handle_notifications(GDBusConnection*, const char*, const char*, const char*, const char* method,
                          GVariant* parameters, GDBusMethodInvocation* invocation, gpointer)
{
    std::string name(method);
    if (name == "GetCapabilities") {
        // The trailing comma makes a tuple of one, and @as gives the array its type.
        g_dbus_method_invocation_return_value(invocation, g_variant_new_parsed("(@as ['body'],)"));
        return;
    }
    if (name == "GetServerInformation") {
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "recorder", "kestrune", "1", "1.2"));
        return;
    }
    const auto received = kestrune_desktop::testing::read_notify_call(parameters);
    boost::json::object call{{"app_name", received.app_name}, {"summary", received.summary}, {"body", received.body}};
    print_line(boost::json::serialize(call));
    // Ids count up from 1, as 0 stands for no notification in this protocol.
    static guint32 next_id = 1;
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", next_id++));
}

std::string g_registered_item;

// Takes both register methods, which have the same single string argument. Just the item method
// changes state: it replaces the item kept before, so the last one registered is the one listed. A
// host registration merely gets the empty reply.
void handle_watcher(GDBusConnection* bus, const char* sender, const char*, const char*, const char* method,
                    GVariant* parameters, GDBusMethodInvocation* invocation, gpointer)
{
    const char* argument = nullptr;
    // &s borrows the string from parameters, so argument is not freed here and must not be kept
    // after the call.
    g_variant_get(parameters, "(&s)", &argument);
    // From sender :1.42, "/Item" is kept as ":1.42/Item", while "org.kde.Item" becomes
    // ":1.42/StatusNotifierItem".
    if (std::string(method) == "RegisterStatusNotifierItem") {
        // An item names its object path or its bus name; either way it lives at the sender.
        g_registered_item = std::string(sender) + (argument[0] == '/' ? argument : "/StatusNotifierItem");
        print_line("item " + g_registered_item);
        g_dbus_connection_emit_signal(bus, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                      "StatusNotifierItemRegistered", g_variant_new("(s)", g_registered_item.c_str()),
                                      nullptr);
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

// Returns a new floating value, which the caller's g_variant_new or builder takes over. In the
// prompt mode GDBus calls this itself; in the late mode handle_late_watcher does.
GVariant* watcher_property(GDBusConnection*, const char*, const char*, const char*, const char* property, GError**,
                           gpointer)
{
    std::string name(property);
    if (name == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
    if (name == "ProtocolVersion") return g_variant_new_int32(0);
    GVariantBuilder items;
    // The type is spelled out because an empty list has no element to infer it from.
    g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
    if (!g_registered_item.empty()) g_variant_builder_add(&items, "s", g_registered_item.c_str());
    return g_variant_builder_end(&items);
}

// Set by main before the service starts and not changed after; above 0 it also selects the late
// vtable.
guint g_answer_delay_ms = 0;

// A watcher that a loaded machine runs seldom: the vtable leaves properties out, so GDBus
// hands their calls here, and each is answered late.
void handle_late_watcher(GDBusConnection* bus, const char* sender, const char* path, const char* interface,
                         const char* method, GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data)
{
    if (std::string(interface) != "org.freedesktop.DBus.Properties") {
        handle_watcher(bus, sender, path, interface, method, parameters, invocation, data);
        return;
    }
    // Answering gives up one reference to the invocation. This extra one keeps it, and the
    // parameters and strings borrowed from it, alive until the callback is through, where it is
    // dropped.
    g_object_ref(invocation);
    // A timer per call leaves the main loop free, so registrations and further property calls are
    // taken while earlier answers are still due.
    g_timeout_add(
        g_answer_delay_ms,
        +[](gpointer data) -> gboolean {
            auto* invocation = static_cast<GDBusMethodInvocation*>(data);
            std::string method = g_dbus_method_invocation_get_method_name(invocation);
            GVariant* parameters = g_dbus_method_invocation_get_parameters(invocation);
            GDBusConnection* bus = g_dbus_method_invocation_get_connection(invocation);
            if (method == "Get") {
                const char* property = nullptr;
                g_variant_get(parameters, "(&s&s)", nullptr, &property);
                GVariant* value = watcher_property(bus, nullptr, nullptr, nullptr, property, nullptr, nullptr);
                g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
            } else if (method == "GetAll") {
                GVariantBuilder all;
                g_variant_builder_init(&all, G_VARIANT_TYPE("a{sv}"));
                // The names must match watcher_xml; watcher_property treats a name it does not
                // know as the item list.
                for (const char* property :
                     {"RegisteredStatusNotifierItems", "IsStatusNotifierHostRegistered", "ProtocolVersion"})
                    g_variant_builder_add(&all, "{sv}", property,
                                          watcher_property(bus, nullptr, nullptr, nullptr, property, nullptr, nullptr));
                g_dbus_method_invocation_return_value(invocation, g_variant_new("(a{sv})", &all));
            } else {
                // What is left here is Set, which needs an error reply, or its caller would wait
                // until its own timeout.
                g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_PROPERTY_READ_ONLY,
                                                      "read-only properties");
            }
            g_object_unref(invocation);
            return G_SOURCE_REMOVE;
        },
        invocation);
}

// Registers the object, asks for the bus name and runs the main loop, from which both name
// callbacks come. Nothing quits the loop, so a return means the bus could not be reached.
int serve(const char* xml, const char* path, const char* bus_name, const GDBusInterfaceVTable& vtable)
{
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        std::fprintf(stderr, "no session bus: %s\n", error->message);
        return 1;
    }
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml, nullptr);
    // The object is in place before the name is asked for, so a client that sees the name appear
    // finds the object behind it.
    g_dbus_connection_register_object(bus, path, info->interfaces[0], &vtable, nullptr, nullptr, nullptr);
    // Without queuing, a name already taken leads to the second callback instead of a wait for its
    // owner to leave; losing the name later leads there too.
    g_bus_own_name_on_connection(
        bus, bus_name, G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
        +[](GDBusConnection*, const char*, gpointer) { print_line("ready"); },
        +[](GDBusConnection*, const char* name, gpointer) {
            std::fprintf(stderr, "could not own %s\n", name);
            std::exit(1);
        },
        nullptr, nullptr);
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_main_loop_run(loop);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    // A reader that stopped listening after "ready" must not end the service.
    std::signal(SIGPIPE, SIG_IGN);
    std::string mode = argc > 1 ? argv[1] : "";
    const char* display = std::getenv("DISPLAY");
    if (mode == "notifications") {
        static const GDBusInterfaceVTable vtable{handle_notifications, nullptr, nullptr, {}};
        return serve(notifications_xml, "/org/freedesktop/Notifications", "org.freedesktop.Notifications", vtable);
    }
    if (mode == "tray-watcher") {
        // atoi gives 0 for text that is no number, which means prompt answers.
        g_answer_delay_ms = argc > 2 ? static_cast<guint>(std::atoi(argv[2])) : 0;
        static const GDBusInterfaceVTable vtable{handle_watcher, watcher_property, nullptr, {}};
        static const GDBusInterfaceVTable late_vtable{handle_late_watcher, nullptr, nullptr, {}};
        return serve(watcher_xml, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                     g_answer_delay_ms > 0 ? late_vtable : vtable);
    }
    if (mode == "close-window") return display && testing::close_main_window(display) ? 0 : 1;
    if (mode == "window-state") {
        // No display and no main window both count as missing, and the exit code stays 0, so the
        // reader must go by the printed word.
        auto viewable = display ? testing::main_window_viewable(display) : std::nullopt;
        print_line(!viewable ? "missing" : *viewable ? "viewable" : "unmapped");
        return 0;
    }
    if (mode == "frames" && display) {
        const std::chrono::milliseconds span(argc > 2 ? std::atoi(argv[2]) : 2000);
        auto frames = testing::capture_main_window(display, span, std::chrono::milliseconds(40),
                                                   std::chrono::seconds(60));
        for (const auto& frame : frames) {
            char line[128];
            std::snprintf(line, sizeof line, "%5lld ms  brightest %3d  light %5.1f %%  most #%06x",
                          static_cast<long long>(frame.after_map.count()), frame.brightest, 100 * frame.light_share,
                          frame.most_common);
            print_line(line);
        }
        // An empty capture turns into exit code 1, so a caller need not parse the lines to notice
        // it.
        return frames.empty() ? 1 : 0;
    }
    // Also reached by the frames mode when DISPLAY is unset.
    std::fprintf(stderr,
                 "usage: session_services notifications|tray-watcher [ms]|close-window|window-state|frames [ms]\n");
    return 2;
}
