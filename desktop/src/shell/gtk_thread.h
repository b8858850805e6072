// The one way onto the GTK main thread.
#pragma once

#include <functional>

namespace kestrune_desktop::shell {

// Remembers the calling thread as the GTK main thread; call once, first thing in main.
void mark_gtk_thread();
bool on_gtk_thread();

// Runs `task` on the GTK main thread: at once when already there, otherwise handed to the
// event loop (g_idle_add_full with an owned callback and its destroy notify).
void run_on_gtk_thread(std::function<void()> task);

}  // namespace kestrune_desktop::shell
