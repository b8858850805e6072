// One running instance per user session, guarded by a well-known name on the session bus.
//
// The first launch owns "<application id>.SingleInstance" (never replacing an owner, never
// letting itself be replaced) and serves one method, Activate(arguments, working directory).
// A later launch calls that method on the owner and ends. Without a usable session bus every
// launch runs on its own.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune_desktop::shell {

class SingleInstanceGuard {
public:
    using SecondLaunch = std::function<void(std::vector<std::string> args, std::string cwd)>;

    enum class Role {
        First,   // this process owns the name and serves the method
        Second,  // another instance runs; it has been told of this launch
        Alone,   // no usable session bus
    };

    SingleInstanceGuard(std::string_view application_id, SecondLaunch on_second_launch);
    SingleInstanceGuard(const SingleInstanceGuard&) = delete;
    SingleInstanceGuard& operator=(const SingleInstanceGuard&) = delete;
    ~SingleInstanceGuard();

    // Connects to the session bus and asks for the name; a second launch calls the running
    // instance with `args` and the current working directory before this returns.
    Role acquire(const std::vector<std::string>& args);

    // Gives the name back (at the exit).
    void release();

private:
    static void handle_method(GDBusConnection*, const char*, const char*, const char*, const char* method,
                              GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self);
    void notify_running_instance(const std::vector<std::string>& args);

    std::string m_bus_name;
    std::string m_object_path;
    SecondLaunch m_on_second_launch;
    GDBusConnection* m_bus = nullptr;
    GDBusNodeInfo* m_introspection = nullptr;
    unsigned m_registration = 0;
    bool m_owns_name = false;
};

}  // namespace kestrune_desktop::shell
