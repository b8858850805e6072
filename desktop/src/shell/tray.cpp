/*
 * Puts an icon with a two-entry menu into the desktop's tray. Tray::build writes the image to a
 * temporary folder, since the indicator loads its icon by name from a directory, and connects each
 * menu item to the one MenuHandler. The Tray owns the indicator and the folder, and its destructor
 * removes both. A failure comes back as an error result instead of a half-built tray.
 */
#include "shell/tray.h"

#include <libayatana-appindicator/app-indicator.h>

#include <filesystem>
#include <unistd.h>

namespace kestrune_desktop::shell {
namespace {

constexpr const char* icon_name = "kestrune-tray";

struct MenuEntry {
    const char* id;
    const char* text;
};
constexpr MenuEntry entries[] = {{"open", "Open Kestrune"}, {"quit", "Quit Kestrune"}};

// Returns the folder, not the file: the indicator gets the folder and icon_name separately and
// finds the PNG itself.
kestrune::Result<std::string> write_icon(const manifest::WindowIcon& icon)
{
    GError* error = nullptr;
    char* dir = g_dir_make_tmp("kestrune-tray-XXXXXX", &error);
    if (!dir) {
        std::string text = error->message;
        g_error_free(error);
        return kestrune::Error("creating the tray icon's folder: " + text);
    }
    std::string folder(dir);
    g_free(dir);
    // Wraps the pixels without copying them, so icon must live until the save is done. A row takes
    // four bytes per pixel: an image 32 pixels wide would need 128.
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, manifest::icon_size,
                                                 manifest::icon_size, manifest::icon_size * 4, nullptr, nullptr);
    std::string file = folder + "/" + icon_name + ".png";
    gboolean saved = gdk_pixbuf_save(pixbuf, file.c_str(), "png", &error, nullptr);
    g_object_unref(pixbuf);
    if (!saved) {
        std::string text = error->message;
        g_error_free(error);
        return kestrune::Error("writing the tray icon: " + text);
    }
    return folder;
}

}  // namespace

kestrune::Result<std::unique_ptr<Tray>> Tray::build(const manifest::WindowIcon* icon, MenuHandler on_menu)
{
    // The constructor is private, which rules out make_unique.
    std::unique_ptr<Tray> tray(new Tray());
    tray->m_on_menu = std::move(on_menu);

    GtkWidget* menu = gtk_menu_new();
    for (const MenuEntry& entry : entries) {
        GtkWidget* item = gtk_menu_item_new_with_label(entry.text);
        // The id is a string literal, so the item can keep the bare pointer and needs no destroy
        // notify.
        g_object_set_data(G_OBJECT(item), "kestrune-menu-id", const_cast<char*>(entry.id));
        // The items hold the Tray's raw address, which stays the same when the unique_ptr is moved
        // out to the caller.
        g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* item, gpointer self) {
                             auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "kestrune-menu-id"));
                             static_cast<Tray*>(self)->m_on_menu(id);
                         }),
                         tray.get());
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
        gtk_widget_show(item);
    }

    // The tray facility names the icon; nothing else refers to the name.
    std::string id = "kestrune-" + std::to_string(::getpid());
    if (icon && !icon->rgba.empty()) {
        auto folder = write_icon(*icon);
        if (!folder) return std::move(folder).error();
        // Stored at once, so that the destructor removes the folder even if a later step fails.
        tray->m_icon_dir = *folder;
        // The indicator's fallback icon looks its folder up in the icon theme's search path
        // and reads past the end of that list when the folder is missing from it.
        gtk_icon_theme_append_search_path(gtk_icon_theme_get_default(), tray->m_icon_dir.c_str());
        tray->m_indicator = app_indicator_new_with_path(
            id.c_str(), icon_name, APP_INDICATOR_CATEGORY_APPLICATION_STATUS, tray->m_icon_dir.c_str());
    } else {
        // Without an image the indicator has an empty icon name, but the menu still works as
        // usual.
        tray->m_indicator = app_indicator_new(id.c_str(), "", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    }
    if (!tray->m_indicator) return kestrune::Error("the tray icon could not be created");
    // Indicators show no tooltip; the title is what hosts that support one show.
    app_indicator_set_title(tray->m_indicator, "Kestrune");
    app_indicator_set_menu(tray->m_indicator, GTK_MENU(menu));
    app_indicator_set_status(tray->m_indicator, APP_INDICATOR_STATUS_ACTIVE);
    return tray;
}

Tray::~Tray()
{
    if (m_indicator) {
        // Passive hides the icon before this reference goes, in case something else still holds
        // the indicator.
        app_indicator_set_status(m_indicator, APP_INDICATOR_STATUS_PASSIVE);
        g_object_unref(m_indicator);
    }
    if (!m_icon_dir.empty()) {
        std::error_code ignored;
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::filesystem::remove_all(m_icon_dir, ignored);
    }
}

}  // namespace kestrune_desktop::shell
