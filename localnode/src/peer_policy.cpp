/*
 * Decides from an address's text and a link count whether a peer may be linked to. The text is
 * split at its last colon, or after a closing bracket, then the host is parsed and the count
 * compared, so no name is ever looked up.
 */
#include "peer_policy.h"

#include <boost/asio/ip/address.hpp>

#include <charconv>

namespace localnode {
namespace {

// Whether `port` is a decimal port number from 1 to 65535.
bool is_port(std::string_view port)
{
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    // from_chars stops at the first character that is no digit, so "80x" fails the end check,
    // while "70000" parses but is out of range.
    return !port.empty() && ec == std::errc() && end == port.data() + port.size() && value >= 1 && value <= 65535;
}

// The host of host:port, or nothing when the address has no such shape.
std::optional<std::string_view> host_of(std::string_view address)
{
    std::size_t colon = 0;
    std::string_view host;
    if (address.starts_with('[')) {
        const std::size_t close = address.find(']');
        if (close == std::string_view::npos || close + 1 >= address.size() || address[close + 1] != ':')
            return std::nullopt;
        // For "[::1]:80" close is 4, so the host is "::1" and the port starts at index 6.
        host = address.substr(1, close - 1);
        colon = close + 1;
    } else {
        colon = address.rfind(':');
        if (colon == std::string_view::npos) return std::nullopt;
        host = address.substr(0, colon);
    }
    if (!is_port(address.substr(colon + 1))) return std::nullopt;
    return host;
}

}  // namespace

std::optional<std::string> refusal_of_peer(std::string_view address, std::size_t links)
{
    const auto host = host_of(address);
    if (!host) return "not an address of the form host:port";
    boost::system::error_code ec;
    // make_address parses literals only, so "localhost" sets ec and is refused.
    const auto ip = boost::asio::ip::make_address(std::string(*host), ec);
    if (ec || !ip.is_loopback()) return "only loopback addresses are linked to";
    if (links >= max_peer_links) return "already linked to " + std::to_string(max_peer_links) + " peers";
    return std::nullopt;
}

}  // namespace localnode
