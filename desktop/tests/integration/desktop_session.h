// A private desktop session for one test: an X server (Xvfb), a session bus with a
// notification service that records every Notify call, a folder holding a copy of the
// desktop program beside stand-in side programs, and the running program with its output.
#pragma once

#include "main_window_x11.h"
#include "notification_server.h"
#include "sidecar/launcher.h"

#include <gio/gio.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kestrune_desktop::testing {

using namespace std::chrono_literals;

// One run of the desktop program with its collected output.
class ProgramRun {
public:
    explicit ProgramRun(sidecar::Spawned spawned);
    ~ProgramRun();

    // Waits until standard output (or error) holds `text`; false on time-out.
    bool wait_for_stdout(const std::string& text, std::chrono::milliseconds timeout = 30s);
    bool wait_for_stderr(const std::string& text, std::chrono::milliseconds timeout = 30s);
    // Waits for the end; the exit code, std::nullopt on time-out or when a signal ended it.
    std::optional<int> wait_for_exit(std::chrono::milliseconds timeout = 30s);

    std::string stdout_text();
    std::string stderr_text();
    pid_t pid() const { return m_pid; }

private:
    bool wait_until(std::chrono::milliseconds timeout, const std::function<bool()>& done);

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::string m_stdout;
    std::string m_stderr;
    std::optional<sidecar::TerminationRecord> m_end;
    pid_t m_pid;
    std::optional<sidecar::ChildHandle> m_handle;
    std::thread m_collector;
};

class DesktopSession {
public:
    DesktopSession();
    ~DesktopSession();
    DesktopSession(const DesktopSession&) = delete;
    DesktopSession& operator=(const DesktopSession&) = delete;

    // Writes an executable shell script named `name` beside the program copy.
    void add_side_program(const std::string& name, const std::string& script_body);
    std::filesystem::path dir() const { return m_dir; }

    // Starts the program copy with the session's environment plus `env`.
    std::unique_ptr<ProgramRun> launch(std::vector<std::pair<std::string, std::string>> env = {});

    // Puts a tray host on the session bus (a StatusNotifierWatcher with a host registered),
    // so that closing the window hides it; false when it did not start. With `answer_delay`,
    // its properties are answered that late, as by a watcher that a loaded machine runs seldom.
    bool start_tray_host(std::chrono::milliseconds answer_delay = std::chrono::milliseconds(0));

    // Chooses a tray menu entry of the running program by its label.
    bool choose_tray_entry(const std::string& label);

    std::vector<NotifyCall> notify_calls();
    bool wait_for_notify_calls(size_t count, std::chrono::milliseconds timeout = 10s);

    // The main window's map state: true viewable, false unmapped, std::nullopt not found.
    std::optional<bool> main_window_viewable();
    // Asks the main window to close, as a window manager's close button does.
    bool close_main_window();
    // From the moment the main window maps: its frames, one every `interval`, for `span` or
    // until the first frame for which `last` holds.
    std::vector<WindowFrame> capture_main_window(std::chrono::milliseconds span, std::chrono::milliseconds interval,
                                                 const std::function<bool(const WindowFrame&)>& last = {});
    // Saves a screenshot of the whole screen; returns the decoded RGB pixels.
    std::vector<unsigned char> screenshot(const std::filesystem::path& png, int& width, int& height);

    std::string display() const { return m_display; }

private:
    void start_x_server();
    void start_bus();
    void serve_notifications();

    std::filesystem::path m_dir;
    std::string m_display;
    std::string m_bus_address;
    pid_t m_x_server = -1;
    pid_t m_bus_daemon = -1;
    pid_t m_tray_host = -1;
    GDBusConnection* m_bus = nullptr;
    GMainContext* m_service_context = nullptr;
    GMainLoop* m_service_loop = nullptr;
    std::thread m_service_thread;
    std::mutex m_calls_mutex;
    std::condition_variable m_calls_changed;
    std::vector<NotifyCall> m_calls;
    friend void record_notify(DesktopSession&, NotifyCall);
};

}  // namespace kestrune_desktop::testing
