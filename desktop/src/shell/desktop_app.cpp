/*
 * Builds the window and its web view, starts the tray and the side programs, runs the GTK loop and
 * ends the process. run fixes the order: the window comes first because setup_app attaches the
 * close handler to it, and the loop starts once both are done. Closing the window, the tray's Quit
 * entry and the window's destruction meet in request_exit, which kills the side programs and stops
 * the loop. Errors during start-up go to fatal, which leaves without returning to run. Detached
 * threads share m_state with this object.
 */
#include "shell/desktop_app.h"

#include "assets/asset_server.h"
#include "console/console.h"
#include "manifest/page_security.h"
#include "shell/asset_scheme.h"
#include "shell/gtk_thread.h"
#include "shell/web_view_settings.h"
#include "sidecar/relay.h"
#include "supervisor/decisions.h"
#include "supervisor/supervise_freenet.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace kestrune_desktop::shell {
namespace {

constexpr const char* delegate_program = "kestrune-delegate";
constexpr const char* delegate_label = "delegate";

// A variable that is set but empty gives an empty string, not std::nullopt. The copy keeps the
// value independent of later changes to the environment.
std::optional<std::string> environment_value(const char* name)
{
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
}

GdkPixbuf* icon_pixbuf(const manifest::WindowIcon& icon)
{
    // The bytes are not copied: the pixbuf points into icon.rgba, which must outlive it. Here the
    // icon belongs to the manifest held by the context. The pixels are rows of four bytes each,
    // red, green, blue and alpha, without padding, so an icon 32 pixels wide would have rows of
    // 128 bytes. The caller owns the returned pixbuf.
    GBytes* pixels = g_bytes_new_static(icon.rgba.data(), icon.rgba.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8, manifest::icon_size,
                                                  manifest::icon_size, manifest::icon_size * 4);
    g_bytes_unref(pixels);
    return pixbuf;
}

#ifdef KESTRUNE_DESKTOP_TEST_HOOKS
// Tests drive the page through a script of their own, which reports back through
// window.webkit.messageHandlers.kestruneTest.postMessage(text): each text becomes a line
// "[page test] text" on standard output. Built into test builds only.
void add_test_hooks(WebKitUserContentManager* content)
{
    auto path = environment_value("KESTRUNE_TEST_PAGE_SCRIPT");
    if (!path) return;
    std::ifstream file(*path);
    std::stringstream source;
    source << file.rdbuf();
    WebKitUserScript* script = webkit_user_script_new(source.str().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    // Connected before the handler name is registered below, so that no message from the page
    // arrives without a listener.
    g_signal_connect(content, "script-message-received::kestruneTest",
                     G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* message, gpointer) {
                         char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(message));
                         (void)console::write_stdout(std::string("[page test] ") + text + "\n");
                         g_free(text);
                     }),
                     nullptr);
    webkit_user_content_manager_register_script_message_handler(content, "kestruneTest");
}
#endif

// WebDriver may drive the window only when a test asks for it, and only in test builds.
bool automation_allowed()
{
#ifdef KESTRUNE_DESKTOP_TEST_HOOKS
    // The static is set on the first call, so the environment is read once and the warning appears
    // once, although create_main_window asks twice. The value must be exactly "1"; "true" or "yes"
    // leaves automation off.
    static const bool allowed = [] {
        auto value = environment_value("KESTRUNE_TEST_AUTOMATION");
        bool on = value && *value == "1";
        if (on)
            (void)console::write_stderr(
                "warning: KESTRUNE_TEST_AUTOMATION=1 (test setting): the window's page "
                "can be driven by a WebDriver client\n");
        return on;
    }();
    return allowed;
#else
    return false;
#endif
}

// An automation session drives the one window's view; it never gets a window of its own.
void allow_automation(WebKitWebContext* context, WebKitWebView* view)
{
    webkit_web_context_set_automation_allowed(context, TRUE);
    // The view travels as user data through both signals, so the session's request for a web view
    // is answered with the existing one. WebKit expects such a view to have been built with
    // is-controlled-by-automation, which create_main_window sets from the same test.
    g_signal_connect(context, "automation-started",
                     G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer view) {
                         WebKitApplicationInfo* info = webkit_application_info_new();
                         webkit_application_info_set_name(info, "kestrune");
                         webkit_automation_session_set_application_info(session, info);
                         webkit_application_info_unref(info);
                         g_signal_connect(session, "create-web-view",
                                          G_CALLBACK(+[](WebKitAutomationSession*, gpointer view) {
                                              return static_cast<WebKitWebView*>(view);
                                          }),
                                          view);
                     }),
                     view);
}

}  // namespace

std::string executable_name()
{
    std::error_code error;
    // The link names the running binary whatever path or argv[0] started it: /opt/bin/kestrune
    // gives "kestrune". If the link cannot be read, the fixed name stands in.
    auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string("kestrune") : executable.filename().string();
}

// Keeps references only, so the state, context and guard must outlive this object.
DesktopApp::DesktopApp(state::AppState& state, manifest::AppContext& context, SingleInstanceGuard& guard)
    : m_state(state), m_context(context), m_guard(guard)
{
}

void DesktopApp::create_main_window()
{
    const manifest::WindowConfig& config = m_context.manifest.main_window;
    m_main_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(m_main_window), std::string(config.title).c_str());
    gtk_window_set_default_size(GTK_WINDOW(m_main_window), static_cast<int>(config.width),
                                static_cast<int>(config.height));
    gtk_window_set_resizable(GTK_WINDOW(m_main_window), config.resizable);
    gtk_window_set_decorated(GTK_WINDOW(m_main_window), config.decorations);
    paint_window_ground(GTK_WINDOW(m_main_window));
    if (!m_context.manifest.default_icon.rgba.empty()) {
        GdkPixbuf* icon = icon_pixbuf(m_context.manifest.default_icon);
        gtk_window_set_icon(GTK_WINDOW(m_main_window), icon);
        g_object_unref(icon);
    }

    WebKitWebContext* web_context = webkit_web_context_get_default();
    // The page's own URL uses this scheme, so it has to be registered before the load at the end
    // of this method.
    register_asset_scheme(web_context, m_context.page_assets);
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // Both the content manager and the automation flag are handed over while the view is
    // constructed. From here to webkit_web_view_load_uri, everything that watches or extends the
    // page is attached, so it is in place when the first page starts to load.
    m_web_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager",
                                              content, "is-controlled-by-automation", automation_allowed(), nullptr));
    apply_web_view_settings(web_context, m_web_view);
    m_bridge = std::make_unique<HostBridge>(m_context.manifest.grants, std::string(config.label), executable_name(),
                                            m_notifier);
    m_bridge->install(content, m_web_view);
#ifdef KESTRUNE_DESKTOP_TEST_HOOKS
    add_test_hooks(content);
#endif
    // The view holds its own reference to the content manager, so the one from its creation can
    // go.
    g_object_unref(content);
    g_signal_connect(m_web_view, "decide-policy", G_CALLBACK(&DesktopApp::on_decide_policy), this);
    m_downloads = std::make_unique<DownloadHandler>(web_context, m_web_view, m_notifier, executable_name());
    if (automation_allowed()) allow_automation(web_context, m_web_view);

    gtk_container_add(GTK_CONTAINER(m_main_window), GTK_WIDGET(m_web_view));
    // The pointers are cleared before the exit starts, because show_main_window and the tray
    // callback in on_close_request test m_main_window and may still run after the window is gone.
    g_signal_connect(m_main_window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                         auto* app = static_cast<DesktopApp*>(self);
                         app->m_main_window = nullptr;
                         app->m_web_view = nullptr;
                         app->request_exit(0);  // the last window has closed
                     }),
                     this);
    // The slash is added here: a config.url of "index.html" gives the asset origin followed by
    // "/index.html".
    std::string url = std::string(assets::asset_origin) + "/" + std::string(config.url);
    webkit_web_view_load_uri(m_web_view, url.c_str());
    if (config.visible) {
        gtk_widget_show_all(m_main_window);
        if (config.focus) gtk_window_present(GTK_WINDOW(m_main_window));
    }
}

// TRUE tells WebKit the decision has been made here, FALSE leaves it to WebKit's default handling.
// Requests for new windows are dropped, and kinds other than navigation get the default.
gboolean DesktopApp::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                      gpointer)
{
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // The order matters: an address allowed for navigation loads normally, even if it would also
    // pass as a download. A missing URI fails both tests and is ignored at the end.
    if (uri && manifest::navigation_allowed(uri)) return FALSE;
    // The page's own files (the passphrase file) are saved, never shown in place of the page.
    if (uri && manifest::download_allowed(uri)) {
        // Makes WebKit start a download, which then reaches DownloadHandler through
        // "download-started" and is checked there again.
        webkit_policy_decision_download(decision);
        return TRUE;
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

// TRUE keeps the window alive, FALSE lets GTK destroy it, which leads to the "destroy" handler and
// request_exit. Once a quit has been asked for, the close is let through.
gboolean DesktopApp::on_close_request(GtkWidget* window, GdkEvent*, gpointer self)
{
    auto* app = static_cast<DesktopApp*>(self);
    if (app->m_state.quit_requested.value.load()) return FALSE;
    if (!app->m_tray_presence) {
        gtk_widget_hide(window);
        return TRUE;
    }
    // Decided once the tray's watcher has first answered: at once but in the first moments of
    // a launch, and never by waiting on the bus here.
    app->m_tray_presence->when_known([app](bool tray_shown) {
        if (!tray_shown) {
            // Hidden, the window would leave no way to quit: no tray shows the Quit entry.
            app->handle_tray_menu("quit");
        } else if (app->m_main_window) {
            gtk_widget_hide(app->m_main_window);
        }
    });
    return TRUE;
}

void DesktopApp::show_main_window()
{
    // The window is tested inside the posted function, on the GTK thread, since it can be
    // destroyed between the call and the run. The three steps cover a window that is hidden,
    // minimised or behind others.
    run_on_gtk_thread([this] {
        if (!m_main_window) return;
        gtk_widget_show(m_main_window);
        gtk_window_deiconify(GTK_WINDOW(m_main_window));
        gtk_window_present(GTK_WINDOW(m_main_window));
    });
}

// Ids other than "open" and "quit" are ignored. on_close_request also calls this with "quit" when
// there is no tray to hide to.
void DesktopApp::handle_tray_menu(std::string_view id)
{
    if (id == "open") {
        show_main_window();
    } else if (id == "quit") {
        // Raised before request_exit kills the side programs, so code that reads the flag after a
        // kill sees that the quit was wanted.
        m_state.quit_requested.value.exchange(true);
        request_exit(0);
    }
}

void DesktopApp::handle_tray_click(const TrayEvent& event)
{
    if (tray_event_shows_window(event)) show_main_window();
}

kestrune::Result<void> DesktopApp::setup_app()
{
    auto tray = Tray::build(&m_context.manifest.default_icon, [this](std::string_view id) { handle_tray_menu(id); });
    // No side program has been started at this point, so a tray that cannot be built ends the
    // set-up with nothing to undo.
    if (!tray) return std::move(tray).error();
    m_tray = std::move(*tray);
    // Needs the tray's indicator, so it follows the move into m_tray. It also precedes the
    // "delete-event" connection, whose handler asks it whether a tray is shown.
    m_tray_presence = std::make_unique<TrayPresence>(m_tray->indicator());

    if (m_main_window) g_signal_connect(m_main_window, "delete-event", G_CALLBACK(&DesktopApp::on_close_request), this);

    auto node_args = supervisor::node_arguments(environment_value("KESTRUNE_FREENET_DATA_DIR_OVERRIDE"));
    // std::thread copies its arguments, so std::ref is needed to share the one m_state. The thread
    // is never joined, so the state has to stay alive until the process ends.
    std::thread(supervisor::supervise_freenet, std::ref(m_state), std::move(node_args)).detach();

    start_delegate();
    return {};
}

// Failures do not return to setup_app: fatal ends the process, so the command and the started
// program can be used without further tests after each check.
void DesktopApp::start_delegate()
{
    auto command = sidecar::sidecar_command(delegate_program);
    if (!command) fatal("failed to create kestrune-delegate sidecar command: " + command.error().message());
    command->env.emplace_back("KESTRUNE_LOG", "info");
    command->kill_with_parent = true;
    auto started = sidecar::spawn(*command);
    if (!started) fatal("failed to spawn kestrune-delegate sidecar: " + started.error().message());
    // The two halves of the started program part here: the events move to the relay thread, and
    // the handle stays for killing it.
    std::thread(sidecar::forward_logs, std::move(started->events), std::string(delegate_label)).detach();
    // The slot is shared state, so it is written under its mutex. Until the handle is stored,
    // state::kill_side_programs cannot find the delegate.
    std::lock_guard lock(m_state.delegate_child.mutex);
    m_state.delegate_child.handle = std::move(started->handle);
}

void DesktopApp::handle_exit(RunEvent)
{
    // Both run events kill whatever is still recorded; the second run finds the slots empty.
    state::kill_side_programs(m_state);
}

// Safe to call more than once in a row as far as the kill goes, since later runs find nothing
// recorded; the last status given wins. gtk_main_quit may be called only inside a running loop,
// hence the level test. run reads the status once the loop has returned.
void DesktopApp::request_exit(int status)
{
    handle_exit(RunEvent::ExitRequested);
    m_exit_status = status;
    if (gtk_main_level() > 0) gtk_main_quit();
}

void DesktopApp::fatal(const std::string& message, int status)
{
    (void)console::write_stderr(message + "\n");
    // _exit runs no destructors and the code after gtk_main is not reached from here, so the side
    // programs must be killed explicitly first.
    state::kill_side_programs(m_state);
    ::_exit(status);
}

void DesktopApp::run()
{
    create_main_window();
    auto setup = setup_app();
    if (!setup) fatal("Failed to setup app: error encountered during setup hook: " + setup.error().chain_text());
    gtk_main();
    // Repeats the kill from request_exit, which catches a side program recorded while the loop was
    // winding down.
    handle_exit(RunEvent::Exit);
    // Done by hand, guard first and tray second, because _exit below skips the destructors that
    // would otherwise do it.
    m_guard.release();
    m_tray.reset();
    // Relay and supervisor threads may still be running: end without static destructors.
    ::_exit(m_exit_status);
}

}  // namespace kestrune_desktop::shell
