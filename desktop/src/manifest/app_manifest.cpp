/*
 * Completes a default manifest with the icon and the command grants, then joins it with the page
 * table, which is copied as a view.
 */
#include "manifest/app_manifest.h"

namespace kestrune_desktop::manifest {

WindowIcon embedded_window_icon() { return WindowIcon{window_icon_rgba()}; }

AppContext build_app_context(assets::PageAssetTable page_assets)
{
    AppManifest manifest;
    manifest.default_icon = embedded_window_icon();
    manifest.grants = shipped_command_grants();
    return AppContext{std::move(manifest), page_assets};
}

}  // namespace kestrune_desktop::manifest
