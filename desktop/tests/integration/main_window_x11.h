// The desktop program's main window ("Kestrune") on an X display, as the tests look at it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kestrune_desktop::testing {

// The main window's map state: true viewable, false unmapped, std::nullopt not found.
std::optional<bool> main_window_viewable(const std::string& display_name);

// Asks the main window to close, as a window manager's close button does (WM_DELETE_WINDOW);
// false when there is no such window or the request failed.
bool close_main_window(const std::string& display_name);

// One capture of the main window's content, told by its light and its most common colour.
struct WindowFrame {
    std::chrono::milliseconds after_map;  // since the window was first seen mapped
    int brightest = 0;                    // the highest brightness of any pixel, 0 to 255
    double light_share = 0;               // the share of pixels of brightness 128 or more
    std::uint32_t most_common = 0;        // 0xRRGGBB
};

// Waits up to `map_timeout` for the main window to be mapped, then captures its content every
// `interval` for `span`, or until the first frame for which `last` holds; no frames when it
// never maps.
std::vector<WindowFrame> capture_main_window(const std::string& display_name, std::chrono::milliseconds span,
                                             std::chrono::milliseconds interval, std::chrono::milliseconds map_timeout,
                                             const std::function<bool(const WindowFrame&)>& last = {});

}  // namespace kestrune_desktop::testing
