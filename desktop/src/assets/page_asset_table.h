// The table of the page's files, built into the program: key "/" plus the file's path,
// value one brotli stream of the file.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace kestrune_desktop::assets {

struct PageAsset {
    std::string_view key;
    std::span<const unsigned char> compressed;
};

class PageAssetTable {
public:
    explicit PageAssetTable(std::span<const PageAsset> entries) : m_entries(entries) {}

    // The stored stream of `key`, matched byte for byte.
    const PageAsset* find(std::string_view key) const;
    std::span<const PageAsset> entries() const { return m_entries; }

private:
    std::span<const PageAsset> m_entries;
};

// The files of the page's build output when this program was built, and the table of them.
std::span<const PageAsset> embedded_page_files();
PageAssetTable embedded_page_assets();

}  // namespace kestrune_desktop::assets
