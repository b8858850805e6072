/*
 * Wraps the built-in entries in a lookup table that only views them.
 */
#include "assets/page_asset_table.h"

namespace kestrune_desktop::assets {

PageAssetTable embedded_page_assets() { return PageAssetTable(embedded_page_files()); }

}  // namespace kestrune_desktop::assets
