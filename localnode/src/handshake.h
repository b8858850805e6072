// Which WebSocket opening requests the node accepts: the client interface path with the
// native encoding asked for (or the link path of other stand-in nodes), and no Origin or a
// localhost one.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace localnode {

struct HandshakeRefusal {
    unsigned status;  // HTTP status
    std::string text;
};

struct Handshake {
    bool peer_link = false;
    // For a link from another stand-in node: its peer id and the address it serves on.
    std::string peer_id;
    std::string peer_address;
};

// `target` is the request target (path and query), `origin` the Origin header if sent.
std::optional<HandshakeRefusal> refusal_of(std::string_view target, std::optional<std::string_view> origin);
Handshake read_handshake(std::string_view target);

}  // namespace localnode
