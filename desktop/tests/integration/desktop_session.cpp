/*
 * Builds a throwaway desktop in a fresh scratch folder, runs the program under test inside it and
 * gathers evidence of what the program did. DesktopSession starts the X server first, then the
 * bus, then the notification service, which needs the bus connection. Evidence arrives on two
 * kinds of background thread: each ProgramRun collects output and the exit record on its own,
 * while the session's service thread records notification calls. Both store under a mutex and
 * signal a condition variable, on which the test thread waits with a time-out. Tray actions go
 * over the session bus, and window queries go to the private X display.
 */
#include "desktop_session.h"

#include "main_window_x11.h"
#include "notification_server.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <csignal>
#include <fcntl.h>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

#ifndef KESTRUNE_BINARY
#error "KESTRUNE_BINARY names the desktop program under test"
#endif
#ifndef KESTRUNE_SESSION_SERVICES
#error "KESTRUNE_SESSION_SERVICES names the test's session services program"
#endif
#ifndef KESTRUNE_TEST_SCRATCH
#error "KESTRUNE_TEST_SCRATCH names the folder for test sessions"
#endif

namespace kestrune_desktop::testing {
namespace fs = std::filesystem;

namespace {

// Starts `argv` with descriptor `report_fd` as the write end of a pipe and returns the first
// line the program writes there (Xvfb's display number, dbus-daemon's address, a service's
// "ready"). `extra_env` is added to the test's environment.
pid_t start_with_report(std::vector<std::string> argv, std::string& line, int report_fd = 3,
                        std::vector<std::string> extra_env = {})
{
    int fds[2];
    // Close-on-exec keeps both original descriptors out of the started program; the copy made by
    // dup2 at `report_fd` lacks the flag and survives the exec.
    if (pipe2(fds, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], report_fd);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (auto& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    std::vector<char*> env;
    for (char** entry = environ; *entry; ++entry) env.push_back(*entry);
    for (auto& entry : extra_env) env.push_back(entry.data());
    env.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), env.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end must be closed before reading: otherwise a program that fails to
    // start or ends silently would never produce end of file, and the loop below would block
    // forever.
    close(fds[1]);
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') line += c;
    close(fds[0]);
    return pid;
}

// Asks a helper process to end and reaps it, blocking until it has gone. The guard matters because
// the pid fields start at -1, and kill() with -1 would signal every process the user may signal.
void stop(pid_t pid)
{
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    int status;
    waitpid(pid, &status, 0);
}

// Declared ahead because the vtable needs its address, while its definition needs record_notify,
// which has to stand outside the unnamed namespace to be the friend that DesktopSession declares.
void handle_notifications(GDBusConnection*, const char*, const char*, const char*, const char* method,
                          GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self);

const GDBusInterfaceVTable notifications_vtable{handle_notifications, nullptr, nullptr, {}};

// Makes a blocking call of at most 5 seconds. The caller owns the returned reply and must unref
// it; an error reply, a time-out and a lost connection all come back as null, without details.
GVariant* call(GDBusConnection* bus, const char* dest, const std::string& path, const char* interface,
               const char* method, GVariant* args)
{
    return g_dbus_connection_call_sync(bus, dest, path.c_str(), interface, method, args, nullptr,
                                       G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
}

}  // namespace

// Runs on the service thread, so the list is changed under the mutex that notify_calls() and
// wait_for_notify_calls() take on the test's thread.
void record_notify(DesktopSession& session, NotifyCall call)
{
    std::lock_guard lock(session.m_calls_mutex);
    session.m_calls.push_back(std::move(call));
    session.m_calls_changed.notify_all();
}

namespace {

void handle_notifications(GDBusConnection*, const char*, const char*, const char*, const char* method,
                          GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self)
{
    std::string name(method);
    if (name == "GetCapabilities") {
        // The element type has to be spelled out, since an empty array gives the parser nothing to
        // infer it from; the trailing comma makes a tuple of one.
        g_dbus_method_invocation_return_value(invocation, g_variant_new_parsed("(@as [],)"));
    } else if (name == "GetServerInformation") {
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "recorder", "kestrune", "1", "1.2"));
    } else {
        // Recorded before the answer is sent, so a caller that has its reply can rely on the call
        // being in the list already. Every recorded call is answered with the same id, 1.
        record_notify(*static_cast<DesktopSession*>(self), read_notify_call(parameters));
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 1u));
    }
}

}  // namespace

// Members are initialised in the order of their declaration, so the pid is read before the handle
// is moved away. The thread starts in the body, when the mutex, the condition variable and the
// buffers it uses exist.
ProgramRun::ProgramRun(sidecar::Spawned spawned) : m_pid(spawned.handle.pid()), m_handle(std::move(spawned.handle))
{
    m_collector = std::thread([this, events = std::move(spawned.events)]() mutable {
        while (auto event = events.receive()) {
            std::lock_guard lock(m_mutex);
            if (auto* line = std::get_if<sidecar::StdoutLine>(&*event)) m_stdout += line->bytes;
            if (auto* line = std::get_if<sidecar::StderrLine>(&*event)) m_stderr += line->bytes;
            if (auto* end = std::get_if<sidecar::Terminated>(&*event)) m_end = end->record;
            m_changed.notify_all();
        }
    });
}

ProgramRun::~ProgramRun()
{
    // Killing comes before the join because the collector ends only when receive() yields no more
    // events, which a program still running would put off.
    if (m_handle) (void)std::move(*m_handle).kill();
    m_collector.join();
}

// `done` is called with m_mutex held, so it may read the collected state directly but must not
// call stdout_text() or stderr_text(), which lock the same mutex. It is checked before any
// waiting, so a condition already met returns at once.
bool ProgramRun::wait_until(std::chrono::milliseconds timeout, const std::function<bool()>& done)
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, done);
}

bool ProgramRun::wait_for_stdout(const std::string& text, std::chrono::milliseconds timeout)
{
    // Searches everything collected since the start, so text printed before this call counts too,
    // and waiting twice for the same text succeeds at once the second time.
    return wait_until(timeout, [&] { return m_stdout.find(text) != std::string::npos; });
}

bool ProgramRun::wait_for_stderr(const std::string& text, std::chrono::milliseconds timeout)
{
    return wait_until(timeout, [&] { return m_stderr.find(text) != std::string::npos; });
}

std::optional<int> ProgramRun::wait_for_exit(std::chrono::milliseconds timeout)
{
    if (!wait_until(timeout, [&] { return m_end.has_value(); })) return std::nullopt;
    // wait_until has released the mutex by now, so it can be taken again. Nothing clears m_end
    // once it is set.
    std::lock_guard lock(m_mutex);
    return m_end->code;
}

std::string ProgramRun::stdout_text()
{
    std::lock_guard lock(m_mutex);
    return m_stdout;
}

std::string ProgramRun::stderr_text()
{
    std::lock_guard lock(m_mutex);
    return m_stderr;
}

DesktopSession::DesktopSession()
{
    fs::create_directories(KESTRUNE_TEST_SCRATCH);
    std::string pattern = std::string(KESTRUNE_TEST_SCRATCH) + "/session-XXXXXX";
    // mkdtemp replaces the X characters in `pattern` itself, hence the writable buffer, and gives
    // each session a folder of its own.
    m_dir = mkdtemp(pattern.data());
    fs::create_directories(m_dir / "bin");
    // A copy of the program, so that it finds the stand-ins beside its own executable.
    std::error_code linked;
    // A hard link costs no copying but cannot cross file systems; a real copy is the fallback.
    fs::create_hard_link(KESTRUNE_BINARY, m_dir / "bin/kestrune", linked);
    if (linked) fs::copy_file(KESTRUNE_BINARY, m_dir / "bin/kestrune");
    start_x_server();
    start_bus();
    serve_notifications();
}

DesktopSession::~DesktopSession()
{
    // The service thread uses m_bus and this object, so it is stopped and joined before the
    // connection is closed. The helpers follow, clients of the bus before its daemon, and the
    // folder goes last. Programs from launch() are not stopped here: their ProgramRun belongs to
    // the caller.
    if (m_service_loop) {
        g_main_loop_quit(m_service_loop);
        m_service_thread.join();
        g_main_loop_unref(m_service_loop);
        g_main_context_unref(m_service_context);
    }
    if (m_bus) {
        g_dbus_connection_close_sync(m_bus, nullptr, nullptr);
        g_object_unref(m_bus);
    }
    stop(m_tray_host);
    stop(m_bus_daemon);
    stop(m_x_server);
    std::error_code ignored;
    fs::remove_all(m_dir, ignored);
}

void DesktopSession::start_x_server()
{
    std::string number;
    // With -displayfd the server picks a free display number itself and reports it, so sessions
    // can run side by side. A report of "99" becomes the display ":99".
    m_x_server = start_with_report({"Xvfb", "-displayfd", "3", "-screen", "0", "1400x1000x24", "-nolisten", "tcp"},
                                   number);
    m_display = ":" + number;
}

void DesktopSession::start_bus()
{
    // Without --nofork the daemon would move to another process, and the stored pid would no
    // longer be the one to stop.
    m_bus_daemon = start_with_report({"dbus-daemon", "--session", "--nofork", "--print-address=3"}, m_bus_address);
    // Opens a connection to this very address instead of GLib's shared session bus, which would be
    // the one of the user's own desktop. m_bus stays null on failure, and serve_notifications()
    // then does nothing.
    m_bus = g_dbus_connection_new_for_address_sync(
        m_bus_address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
}

void DesktopSession::serve_notifications()
{
    if (!m_bus) return;
    m_service_context = g_main_context_new();
    m_service_loop = g_main_loop_new(m_service_context, FALSE);
    std::mutex ready_mutex;
    std::condition_variable ready;
    bool registered = false;
    m_service_thread = std::thread([&] {
        // GDBus delivers an object's method calls to the context that is the thread's default at
        // registration, so the push must come first. Calls are then handled here even while the
        // test's thread is blocked.
        g_main_context_push_thread_default(m_service_context);
        GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(notifications_xml, nullptr);
        g_dbus_connection_register_object(m_bus, "/org/freedesktop/Notifications", info->interfaces[0],
                                          &notifications_vtable, this, nullptr, nullptr);
        // The name is requested after the object is registered, so a client that finds the name
        // also finds the object behind it.
        GVariant* reply = call(m_bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                               "RequestName", g_variant_new("(su)", "org.freedesktop.Notifications", 4u));
        if (reply) g_variant_unref(reply);
        {
            std::lock_guard lock(ready_mutex);
            registered = true;
        }
        ready.notify_all();
        g_main_loop_run(m_service_loop);
        g_dbus_node_info_unref(info);
        g_main_context_pop_thread_default(m_service_context);
    });
    std::unique_lock lock(ready_mutex);
    // Holds the constructor back until the name request is done, so that no program is launched
    // before it. The flag covers a signal sent before this wait begins.
    ready.wait(lock, [&] { return registered; });
}

bool DesktopSession::start_tray_host(std::chrono::milliseconds answer_delay)
{
    std::string ready;
    std::vector<std::string> command{KESTRUNE_SESSION_SERVICES, "tray-watcher"};
    if (answer_delay.count() > 0) command.push_back(std::to_string(answer_delay.count()));
    // The service reports on its standard output, descriptor 1, and must write exactly "ready" as
    // its first line. m_tray_host holds a single pid for the destructor to stop, so call this once
    // per session.
    m_tray_host = start_with_report(command, ready, 1, {"DBUS_SESSION_BUS_ADDRESS=" + m_bus_address});
    return m_tray_host > 0 && ready == "ready";
}

void DesktopSession::add_side_program(const std::string& name, const std::string& script_body)
{
    fs::path path = m_dir / "bin" / name;
    // The temporary stream is closed at the end of this statement, so the script is complete and
    // no longer open for writing when something runs it. `script_body` needs no interpreter line
    // of its own.
    std::ofstream(path) << "#!/bin/sh\n" << script_body;
    fs::permissions(path, fs::perms::owner_all);
}

std::unique_ptr<ProgramRun> DesktopSession::launch(std::vector<std::pair<std::string, std::string>> env)
{
    sidecar::Command command{m_dir / "bin/kestrune", {}, {}, /*kill_with_parent=*/true};
    fs::create_directories(m_dir / "home");
    // All home and XDG folders lie inside the session folder: launches in one session share their
    // settings and data, and the user's own stay untouched. NO_AT_BRIDGE keeps GTK from looking
    // for an accessibility bus.
    command.env = {{"DISPLAY", m_display},
                   {"DBUS_SESSION_BUS_ADDRESS", m_bus_address},
                   {"NO_AT_BRIDGE", "1"},
                   {"HOME", (m_dir / "home").string()},
                   {"XDG_DATA_HOME", (m_dir / "home/data").string()},
                   {"XDG_CONFIG_HOME", (m_dir / "home/config").string()},
                   {"XDG_CACHE_HOME", (m_dir / "home/cache").string()},
                   {"XDG_RUNTIME_DIR", (m_dir / "home").string()}};
    for (auto& entry : env) command.env.push_back(std::move(entry));
    auto spawned = sidecar::spawn(command);
    if (!spawned) return nullptr;
    return std::make_unique<ProgramRun>(std::move(*spawned));
}

// Works as a tray host would: finds the process owning the single-instance name, reads its item's
// path by introspection, fetches the menu and sends a click for the matching entry. Any step
// without an answer or a match gives false.
bool DesktopSession::choose_tray_entry(const std::string& label)
{
    GVariant* owner = call(m_bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "GetNameOwner", g_variant_new("(s)", "com.kestrune.desktop.SingleInstance"));
    if (!owner) return false;
    const char* owner_name = nullptr;
    g_variant_get(owner, "(&s)", &owner_name);
    // The "&s" format lends a pointer into the reply, so the text is copied before the unref; the
    // introspection text below is treated likewise.
    std::string peer(owner_name);
    g_variant_unref(owner);

    std::string items = "/org/ayatana/NotificationItem";
    GVariant* xml = call(m_bus, peer.c_str(), items, "org.freedesktop.DBus.Introspectable", "Introspect", nullptr);
    if (!xml) return false;
    const char* xml_text = nullptr;
    g_variant_get(xml, "(&s)", &xml_text);
    std::string text(xml_text);
    g_variant_unref(xml);
    std::smatch node;
    // Takes the first named child node. A child called "demo" gives the menu path
    // "/org/ayatana/NotificationItem/demo/Menu".
    if (!std::regex_search(text, node, std::regex("<node name=\"([^\"]+)\""))) return false;
    std::string menu = items + "/" + node[1].str() + "/Menu";

    GVariant* layout = call(m_bus, peer.c_str(), menu, "com.canonical.dbusmenu", "GetLayout",
                            g_variant_new_parsed("(0, -1, @as [])"));
    if (!layout) return false;
    char* printed = g_variant_print(layout, FALSE);
    std::string layout_text(printed);
    g_free(printed);
    g_variant_unref(layout);
    std::smatch entry;
    // Matches the printed form of the layout: in "<(7, {'label': <'Quit'>" the label "Quit" yields
    // id 7. The label must be the first property printed, and it is inserted as a pattern, so
    // characters special to regular expressions have to be escaped by the caller.
    if (!std::regex_search(layout_text, entry, std::regex("<\\((\\d+), \\{'label': <'" + label + "'>"))) return false;
    int id = std::stoi(entry[1].str());
    GVariant* done = call(m_bus, peer.c_str(), menu, "com.canonical.dbusmenu", "Event",
                          g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u));
    if (done) g_variant_unref(done);
    // Only compared with null after the unref, not read. True means that the program answered the
    // event.
    return done != nullptr;
}

std::vector<NotifyCall> DesktopSession::notify_calls()
{
    std::lock_guard lock(m_calls_mutex);
    return m_calls;
}

bool DesktopSession::wait_for_notify_calls(size_t count, std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_calls_mutex);
    // Counts from the start of the session, as the list is not emptied between waits: to await a
    // second notification, pass 2.
    return m_calls_changed.wait_for(lock, timeout, [&] { return m_calls.size() >= count; });
}

// The `testing::` prefix picks the free function; the bare name would find this member instead.
std::optional<bool> DesktopSession::main_window_viewable() { return testing::main_window_viewable(m_display); }

bool DesktopSession::close_main_window() { return testing::close_main_window(m_display); }

std::vector<WindowFrame> DesktopSession::capture_main_window(std::chrono::milliseconds span,
                                                             std::chrono::milliseconds interval,
                                                             const std::function<bool(const WindowFrame&)>& last)
{
    // The 30 seconds limit the wait for the window to map and are not part of `span`; if it does
    // not map in time, the result is empty.
    return testing::capture_main_window(m_display, span, interval, 30s, last);
}

std::vector<unsigned char> DesktopSession::screenshot(const fs::path& png, int& width, int& height)
{
    fs::create_directories(png.parent_path());
    // Runs ImageMagick's import through the shell. The path stands in single quotes, so it must
    // not contain one.
    std::string command = "DISPLAY=" + m_display + " import -window root '" + png.string() + "'";
    // Cleared first, so that each early return pairs the empty result with a size of 0 by 0.
    width = height = 0;
    if (std::system(command.c_str()) != 0) return {};
    GdkPixbuf* image = gdk_pixbuf_new_from_file(png.c_str(), nullptr);
    if (!image) return {};
    width = gdk_pixbuf_get_width(image);
    height = gdk_pixbuf_get_height(image);
    int channels = gdk_pixbuf_get_n_channels(image);
    int stride = gdk_pixbuf_get_rowstride(image);
    const guchar* pixels = gdk_pixbuf_read_pixels(image);
    std::vector<unsigned char> rgb;
    rgb.reserve(static_cast<size_t>(width) * height * 3);
    // Rows may be padded, so offsets use the stride, while the result is packed without gaps. With
    // 5 pixels of 3 channels and a stride of 16, pixel x=2, y=1 is read at 16 + 6 = 22 and lands
    // at (5 + 2) * 3 = 21. A fourth channel, alpha, is skipped.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c) rgb.push_back(pixels[y * stride + x * channels + c]);
    // `pixels` points into the image, so the image is released only after the loop.
    g_object_unref(image);
    return rgb;
}

}  // namespace kestrune_desktop::testing
