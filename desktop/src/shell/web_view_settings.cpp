#include "shell/web_view_settings.h"

#include <string>

namespace kestrune_desktop::shell {

void apply_web_view_settings(WebKitWebContext* context, WebKitWebView* view)
{
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_enable_page_cache(settings, FALSE);
    webkit_web_view_set_background_color(view, &page_ground);
}

void paint_window_ground(GtkWindow* window)
{
    // What GTK draws: a provider of the window's own style context, so it sets this window's
    // background only, above the desktop's theme, light or dark.
    char* colour = gdk_rgba_to_string(&page_ground);
    std::string css = std::string("window { background-color: ") + colour + "; }";
    g_free(colour);
    GtkCssProvider* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, css.c_str(), -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window)), GTK_STYLE_PROVIDER(provider),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(provider);

    // What the display server shows before GTK has drawn at all: without a background of its
    // own the mapped window is black (or whatever lay there) for up to a second on a loaded
    // machine. GTK 3 offers no other way to give its native window a background than this
    // call, deprecated because GTK itself no longer needs it.
    g_signal_connect(window, "realize", G_CALLBACK(+[](GtkWidget* widget, gpointer) {
                         G_GNUC_BEGIN_IGNORE_DEPRECATIONS
                         gdk_window_set_background_rgba(gtk_widget_get_window(widget), &page_ground);
                         G_GNUC_END_IGNORE_DEPRECATIONS
                     }),
                     nullptr);
}

}  // namespace kestrune_desktop::shell
