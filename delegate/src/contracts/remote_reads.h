// Reading other publishers' published data back from the network: the headers of a content
// index (or of several), a profile, and a post body or avatar image. Each call makes one
// retrying GET per record on the node connection it is given, checks what it read and fits it
// to the field limits (verification.h) and does nothing else: no store access, no
// subscription; archiving what was read is the callers' business.
#pragma once

#include "contracts/verification.h"
#include "freenet_bridge/freenet_bridge.h"

#include <kestrune/result.h>

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace kestrune_delegate::contracts {

// The verified headers in the index's order; empty when the publisher has no content index.
boost::asio::awaitable<kestrune::Result<std::vector<kestrune_types::PostMetadataHeader>>> fetch_remote_posts(
    freenet_bridge::FreenetBridge& bridge, const kestrune_types::PublicKey& publisher);

// fetch_remote_posts of each publisher, in order: the GETs one after another, then the
// signature checks of everything they read together (decode_verified_content_indexes).
boost::asio::awaitable<std::vector<kestrune::Result<std::vector<kestrune_types::PostMetadataHeader>>>>
fetch_remote_posts_of_each(freenet_bridge::FreenetBridge& bridge,
                           std::span<const kestrune_types::PublicKey> publishers);

// The verified profile; nothing when the publisher has no profile on the network.
boost::asio::awaitable<kestrune::Result<std::optional<RemoteProfile>>> fetch_remote_profile(
    freenet_bridge::FreenetBridge& bridge, const kestrune_types::PublicKey& publisher);

// The payload of the post-data contract that `post_contract_id` (base58) names, unchecked:
// the verified header or profile that named it is what makes it trusted. A text that is not
// base58 of at most 32 bytes fails before anything is sent; a shorter one is padded with zero
// bytes at the end. A payload whose content is over `max_content_bytes` (a body's or an
// avatar's limit) is refused like one that does not decode, before it is decoded when the
// state alone is too large to hold an acceptable one.
boost::asio::awaitable<kestrune::Result<kestrune_types::PostPayload>> fetch_remote_post_payload(
    freenet_bridge::FreenetBridge& bridge, std::string_view post_contract_id, std::size_t max_content_bytes);

// The instance id that a contract id text names, as fetch_remote_post_payload reads it.
kestrune::Result<freenet_keys::InstanceId> instance_id_of_text(std::string_view contract_id_text);

}  // namespace kestrune_delegate::contracts
