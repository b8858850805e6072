// Where the main window's web view may go, and which addresses leave the page.
#pragma once

#include "manifest/command_grants.h"

#include <string_view>

namespace kestrune_desktop::manifest {

// The page's origin is the asset scheme's fixed host; a page there is local.
PageOrigin origin_of(std::string_view page_uri);

// The web view may only ever show the embedded page: navigation elsewhere is refused.
bool navigation_allowed(std::string_view target_uri);

// Only the embedded page's own data may be saved as a download: a blob: address that the
// page made (blob:kestrune://localhost/...) or a data: address.
bool download_allowed(std::string_view source_uri);

// A post's link opens with the desktop's default handler only for http, https and mailto
// addresses; anything else (file, custom handlers, tel) is refused.
bool opens_with_desktop_handler(std::string_view address);

}  // namespace kestrune_desktop::manifest
