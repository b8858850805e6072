// Answers the web view's requests on the asset scheme from the page table.
#pragma once

#include "assets/page_asset_table.h"

#include <kestrune/result.h>

#include <string>
#include <string_view>
#include <vector>

namespace kestrune_desktop::assets {

inline constexpr std::string_view asset_scheme_name = "kestrune";
inline constexpr std::string_view asset_origin = "kestrune://localhost";

struct AssetResponse {
    int status = 200;
    std::string content_type;
    std::string body;
    // Headers besides Content-Type.
    std::vector<std::pair<std::string, std::string>> headers;
};

// The path a request asks for: query and fragment cut, origin removed, one trailing "/"
// dropped, percent-decoded (invalid UTF-8 replaced), "index.html" for the empty path,
// otherwise without its leading "/".
std::string requested_path(std::string_view uri);

// The keys tried for a requested path, in order.
std::vector<std::string> candidate_keys(std::string_view path);

// The content type of served bytes: sniffed from their first bytes (unless the path ends in
// ".svg"), else from the last dot-separated part of the requested path.
std::string content_type_for(std::string_view path, std::string_view body);

// The type recognised from leading bytes, "text/plain" when nothing is.
std::string sniff_content_type(std::string_view body);

// The type of a path's extension; "text/html" for unknown ones and for no extension.
std::string content_type_by_extension(std::string_view path);

// Decompresses one complete brotli stream.
kestrune::Result<std::string> brotli_decompress(std::span<const unsigned char> stream);

// The whole answer to one request.
AssetResponse serve_asset(const PageAssetTable& table, std::string_view uri);

}  // namespace kestrune_desktop::assets
