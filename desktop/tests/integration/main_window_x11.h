// The desktop program's main window ("Kestrune") on an X display, as the tests look at it.
#pragma once

#include <optional>
#include <string>

namespace kestrune_desktop::testing {

// The main window's map state: true viewable, false unmapped, std::nullopt not found.
std::optional<bool> main_window_viewable(const std::string& display_name);

// Asks the main window to close, as a window manager's close button does (WM_DELETE_WINDOW);
// false when there is no such window or the request failed.
bool close_main_window(const std::string& display_name);

}  // namespace kestrune_desktop::testing
