// Serves the embedded page to the web view through the asset scheme. Lookup and
// decompression run on a worker thread; the request is completed on the GTK thread.
#pragma once

#include "assets/page_asset_table.h"

#include <webkit2/webkit2.h>

namespace kestrune_desktop::shell {

// Registers the scheme (as secure, so the page is a secure context) on `context`. The table
// must outlive the context.
void register_asset_scheme(WebKitWebContext* context, const assets::PageAssetTable& table);

}  // namespace kestrune_desktop::shell
