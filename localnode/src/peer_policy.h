// Which peers the stand-in node links to. A node dials the address that another node's
// handshake names, so without a rule any local client could make it dial anywhere, and as
// often as it likes: links go only to loopback addresses, and to a few dozen peers at most.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace localnode {

inline constexpr std::size_t max_peer_links = 32;

// Why the node does not link to `address` (host:port, the host an IPv4 or bracketed IPv6
// literal) while it holds `links` links already; nothing when it may.
std::optional<std::string> refusal_of_peer(std::string_view address, std::size_t links);

}  // namespace localnode
