/*
 * Judges a WebSocket request by its target and Origin, then reads what kind of connection it
 * opens. refusal_of does the checking and gives nothing when the request is acceptable;
 * read_handshake reports no errors, so it relies on refusal_of having been asked first.
 */
#include "handshake.h"

#include "node.h"

#include <boost/url/parse.hpp>

namespace localnode {
namespace {

// The host is compared whole, so localhost.example does not pass, while scheme and port are
// ignored. The origin "null" has no scheme, fails to parse and is refused.
bool is_localhost_origin(std::string_view origin)
{
    auto parsed = boost::urls::parse_uri(origin);
    if (!parsed) return false;
    const std::string host(parsed->host_address());
    return host == "localhost" || host == "127.0.0.1" || host == "::1" || host == "[::1]";
}

std::optional<std::string> query_value(const boost::urls::url_view& url, std::string_view name)
{
    // The first match wins when a name is repeated.
    for (const auto& param : url.params()) {
        if (param.key == name) return std::string(param.value);
    }
    return std::nullopt;
}

}  // namespace

std::optional<HandshakeRefusal> refusal_of(std::string_view target, std::optional<std::string_view> origin)
{
    auto parsed = boost::urls::parse_origin_form(target);
    if (!parsed) return HandshakeRefusal{400, "malformed request target"};
    // The path is checked before the query, so a wrong path gets 404 whatever its encoding.
    if (parsed->path() != client_path && parsed->path() != peer_path) {
        return HandshakeRefusal{404,
                                "no WebSocket endpoint at " + std::string(parsed->path()) + "; use " + client_path};
    }
    if (query_value(*parsed, "encodingProtocol") != "native") {
        return HandshakeRefusal{400,
                                "this node serves only the native encoding: add encodingProtocol=native to the query"};
    }
    if (origin && !is_localhost_origin(*origin)) {
        return HandshakeRefusal{403, "origin " + std::string(*origin) + " is not allowed: only localhost origins are"};
    }
    return std::nullopt;
}

Handshake read_handshake(std::string_view target)
{
    Handshake handshake;
    auto parsed = boost::urls::parse_origin_form(target);
    // Anything but the peer path reads as a client connection.
    if (!parsed || parsed->path() != peer_path) return handshake;
    handshake.peer_link = true;
    handshake.peer_id = query_value(*parsed, "peer_id").value_or("");
    handshake.peer_address = query_value(*parsed, "address").value_or("");
    return handshake;
}

}  // namespace localnode
