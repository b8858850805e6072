// kestrune: the desktop program. Shows the embedded page in its window, keeps a tray icon,
// runs the delegate service and the Freenet node beside it and relays their output.
#include "assets/page_asset_table.h"
#include "console/console.h"
#include "manifest/app_manifest.h"
#include "shell/desktop_app.h"
#include "shell/gtk_thread.h"
#include "shell/single_instance.h"
#include "state/app_state.h"

#include <gtk/gtk.h>

#include <csignal>
#include <cstring>
#include <memory>
#include <pthread.h>
#include <unistd.h>

namespace {

using namespace kestrune_desktop;

constexpr size_t context_stack_size = 8 * 1024 * 1024;

[[noreturn]] void die(const std::string& message)
{
    (void)console::write_stderr(message + "\n");
    ::_exit(shell::fatal_status);
}

// Builds the application context on a thread with an 8 MiB stack.
std::unique_ptr<manifest::AppContext> build_context()
{
    struct Job {
        assets::PageAssetTable table;
        std::unique_ptr<manifest::AppContext> context;
    } job{assets::embedded_page_assets(), nullptr};

    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, context_stack_size);
    pthread_t thread;
    int failed = pthread_create(
        &thread, &attributes,
        [](void* data) -> void* {
            auto* job = static_cast<Job*>(data);
            job->context = std::make_unique<manifest::AppContext>(manifest::build_app_context(job->table));
            return nullptr;
        },
        &job);
    pthread_attr_destroy(&attributes);
    if (failed) die(std::string("unable to create thread with 8MiB stack: ") + std::strerror(failed));
    pthread_setname_np(thread, "app-context");
    pthread_join(thread, nullptr);
    if (!job.context) die("the generated application context failed during its creation");
    return std::move(job.context);
}

}  // namespace

int main(int argc, char** argv)
{
    // Writing to a closed pipe must be an error value, not the end of the program. A handler
    // rather than SIG_IGN, so that side programs start with the default again.
    struct sigaction on_broken_pipe {};
    on_broken_pipe.sa_handler = [](int) {};
    sigemptyset(&on_broken_pipe.sa_mask);
    sigaction(SIGPIPE, &on_broken_pipe, nullptr);
    shell::mark_gtk_thread();

    static state::AppState app_state;
    std::unique_ptr<manifest::AppContext> context = build_context();

    if (!gtk_init_check(nullptr, nullptr)) die("error while building Kestrune: cannot open the display");

    shell::DesktopApp* running = nullptr;
    shell::SingleInstanceGuard guard(context->manifest.identifier, [&running](std::vector<std::string>, std::string) {
        if (running) running->show_main_window();
    });
    std::vector<std::string> args(argv, argv + argc);
    if (guard.acquire(args) == shell::SingleInstanceGuard::Role::Second) ::_exit(0);

    shell::DesktopApp app(app_state, *context, guard);
    running = &app;
    app.run();
}
