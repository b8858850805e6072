// The tray icon with its menu of two entries, `open` and `quit`.
#pragma once

#include "manifest/app_manifest.h"
#include "shell/tray_events.h"

#include <kestrune/result.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

typedef struct _AppIndicator AppIndicator;

namespace kestrune_desktop::shell {

class Tray {
public:
    using MenuHandler = std::function<void(std::string_view id)>;

    // Builds the icon and its menu ("Open Kestrune" `open`, "Quit Kestrune" `quit`); the image
    // is a copy of `icon` when there is one.
    static kestrune::Result<std::unique_ptr<Tray>> build(const manifest::WindowIcon* icon, MenuHandler on_menu);
    Tray(const Tray&) = delete;
    Tray& operator=(const Tray&) = delete;
    ~Tray();

    // The indicator behind the icon, for following where it is shown.
    AppIndicator* indicator() const { return m_indicator; }

private:
    Tray() = default;

    AppIndicator* m_indicator = nullptr;
    std::string m_icon_dir;
    MenuHandler m_on_menu;
};

}  // namespace kestrune_desktop::shell
