// The desktop program's frame: the main window with its web view, the tray, the side
// programs and the exit. Everything here runs on the GTK main thread unless it says so.
#pragma once

#include "manifest/app_manifest.h"
#include "notify/session_bus_notifier.h"
#include "shell/download_handler.h"
#include "shell/host_bridge.h"
#include "shell/single_instance.h"
#include "shell/tray.h"
#include "shell/tray_presence.h"
#include "state/app_state.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>

namespace kestrune_desktop::shell {

// The fatal status of the program.
inline constexpr int fatal_status = 101;

class DesktopApp {
public:
    DesktopApp(state::AppState& state, manifest::AppContext& context, SingleInstanceGuard& guard);
    DesktopApp(const DesktopApp&) = delete;
    DesktopApp& operator=(const DesktopApp&) = delete;

    // Makes the window `main`, runs the set-up, then the event loop; ends the process with
    // the exit status.
    [[noreturn]] void run();

    // Shows, unminimises and focuses the window `main`; callable from any thread.
    void show_main_window();

    // The set-up steps once the window exists: tray, close to tray, node supervisor, delegate.
    kestrune::Result<void> setup_app();

    // Asks the loop to stop with `status`; the side programs are killed first.
    void request_exit(int status);

    void handle_tray_menu(std::string_view id);
    void handle_tray_click(const TrayEvent& event);

    // Writes `message` to standard error and ends the program with `status`, the side
    // programs killed.
    [[noreturn]] void fatal(const std::string& message, int status = fatal_status);

private:
    enum class RunEvent { ExitRequested, Exit };
    void handle_exit(RunEvent event);
    void create_main_window();
    void start_delegate();

    static gboolean on_close_request(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer);

    state::AppState& m_state;
    manifest::AppContext& m_context;
    SingleInstanceGuard& m_guard;
    notify::SessionBusNotifier m_notifier;
    std::unique_ptr<HostBridge> m_bridge;
    std::unique_ptr<Tray> m_tray;
    std::unique_ptr<TrayPresence> m_tray_presence;
    std::unique_ptr<DownloadHandler> m_downloads;
    GtkWidget* m_main_window = nullptr;
    WebKitWebView* m_web_view = nullptr;
    int m_exit_status = 0;
};

// The running executable's file name ("kestrune"), for notifications.
std::string executable_name();

}  // namespace kestrune_desktop::shell
