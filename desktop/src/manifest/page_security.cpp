/*
 * Sorts addresses by whether they belong to the embedded page. within_origin underlies the page's
 * origin, navigation and blob downloads; links for the desktop handler are checked by prefix
 * instead.
 */
#include "manifest/page_security.h"

#include "assets/asset_server.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

namespace kestrune_desktop::manifest {
namespace {

bool within_origin(std::string_view uri)
{
    if (!uri.starts_with(assets::asset_origin)) return false;
    std::string_view rest = uri.substr(assets::asset_origin.size());
    return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

std::string lowercase(std::string_view text)
{
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return lower;
}

}  // namespace

PageOrigin origin_of(std::string_view page_uri)
{
    return within_origin(page_uri) ? PageOrigin::Local : PageOrigin::Remote;
}

bool navigation_allowed(std::string_view target_uri) { return within_origin(target_uri); }

bool download_allowed(std::string_view source_uri)
{
    // The scheme is compared without case, but the origin inside a blob address is case-sensitive.
    // A matching "blob:" guarantees the five bytes that substr skips.
    std::string lower = lowercase(source_uri.substr(0, 5));
    if (lower == "data:") return true;
    return lower == "blob:" && within_origin(source_uri.substr(5));
}

bool opens_with_desktop_handler(std::string_view address)
{
    std::string lower = lowercase(address);
    static constexpr std::array<std::string_view, 3> prefixes{"http://", "https://", "mailto:"};
    bool known = std::any_of(prefixes.begin(), prefixes.end(),
                             [&](std::string_view p) { return lower.starts_with(p) && lower.size() > p.size(); });
    // Control characters and blanks have no place in a resolved address.
    bool clean = std::none_of(address.begin(), address.end(), [](unsigned char c) { return c <= 0x20 || c == 0x7f; });
    return known && clean;
}

}  // namespace kestrune_desktop::manifest
