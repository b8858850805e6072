/*
 * Runs closures on the thread recorded by mark_gtk_thread, directly or as a one-shot idle source.
 */
#include "shell/gtk_thread.h"

#include <glib.h>

#include <thread>

namespace kestrune_desktop::shell {
namespace {

std::thread::id g_gtk_thread;

gboolean run_once(gpointer data)
{
    (*static_cast<std::function<void()>*>(data))();
    return G_SOURCE_REMOVE;
}

void destroy_task(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

void mark_gtk_thread() { g_gtk_thread = std::this_thread::get_id(); }

bool on_gtk_thread() { return std::this_thread::get_id() == g_gtk_thread; }

void run_on_gtk_thread(std::function<void()> task)
{
    if (on_gtk_thread()) {
        task();
        return;
    }
    // The source owns this heap closure: run_once only calls it, and destroy_task frees it once
    // G_SOURCE_REMOVE drops the source.
    g_idle_add_full(G_PRIORITY_DEFAULT, run_once, new std::function<void()>(std::move(task)), destroy_task);
}

}  // namespace kestrune_desktop::shell
