// The desktop program's built-in description of itself: identity, its one window, the page
// permission set and the default window icon. Constant for the whole run.
#pragma once

#include "assets/page_asset_table.h"
#include "manifest/command_grants.h"

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace kestrune_desktop::manifest {

struct WindowConfig {
    std::string_view label = "main";
    std::string_view url = "index.html";
    std::string_view title = "Kestrune";
    double width = 1200.0;  // inner size in logical pixels
    double height = 800.0;
    bool resizable = true;
    bool decorations = true;
    bool visible = true;
    bool focus = true;
};

// 32 x 32 pixels, straight-alpha RGBA, rows from the top.
inline constexpr int icon_size = 32;
inline constexpr size_t icon_bytes = icon_size * icon_size * 4;
struct WindowIcon {
    std::span<const uint8_t> rgba;  // icon_bytes long
};

struct SemanticVersion {
    int major, minor, patch;
};

struct AppManifest {
    std::string_view product_name = "Kestrune";
    SemanticVersion version{0, 1, 0};
    std::string_view version_text = "0.1.0";
    std::string_view identifier = "com.kestrune.desktop";
    std::string_view description = "Censorship-resistant publishing on the Freenet network";
    WindowConfig main_window;
    WindowIcon default_icon;
    CommandGrantTable grants;
};

// The application context: the manifest with the page files it serves.
struct AppContext {
    AppManifest manifest;
    assets::PageAssetTable page_assets;
};

// The icon's pixels, generated from the product logo when the program was built.
std::span<const uint8_t> window_icon_rgba();
WindowIcon embedded_window_icon();

AppContext build_app_context(assets::PageAssetTable page_assets);

}  // namespace kestrune_desktop::manifest
