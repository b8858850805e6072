// The memory floor of the desktop benchmark: a bare WebKitGTK window of the program's size on
// a blank page, with the program's own web view settings and window ground. It prints its process id once the
// page has loaded and runs until it is killed.
//
//   kestrune_bare_web_view
#include "shell/web_view_settings.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv)
{
    gtk_init(&argc, &argv);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
    kestrune_desktop::shell::paint_window_ground(GTK_WINDOW(window));
    WebKitWebContext* context = webkit_web_context_get_default();
    auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context));
    kestrune_desktop::shell::apply_web_view_settings(context, view);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer) {
                         if (event != WEBKIT_LOAD_FINISHED) return;
                         std::printf("pid %d\n", static_cast<int>(getpid()));
                         std::fflush(stdout);
                     }),
                     nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    webkit_web_view_load_uri(view, "about:blank");
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
