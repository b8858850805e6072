// Publishing the user's profile and avatar.
//
// The avatar lives in a post-data contract, which keeps the first payload it holds forever. So
// that a changed avatar reaches readers, each image after the first is put in a contract of
// its own, whose parameters are the avatar post id followed by the image's BLAKE3 hash; the
// first avatar of an identity keeps the key with the avatar post id alone as parameters. The
// latest key is registered under "avatar" and named by the profile.
#pragma once

#include "contracts/states.h"
#include "db/local_store.h"
#include "freenet_bridge/freenet_bridge.h"
#include "keys/delegate_keys.h"

#include <freenet_keys/contract_key.h>
#include <kestrune/result.h>

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kestrune_delegate::contracts {

// The parameters of the avatar contract that holds `image`: the avatar post id alone for an
// identity's first avatar, followed by the image's BLAKE3 hash for every later one.
std::vector<std::uint8_t> avatar_parameters(const kestrune_types::PublicKey& public_key,
                                            std::span<const std::uint8_t> image, bool first_avatar);

// PUTs the image and registers its contract under "avatar"; its contract id text.
boost::asio::awaitable<kestrune::Result<std::string>> publish_avatar_to_network(
    freenet_bridge::FreenetBridge& bridge, db::LocalStore& store, const keys::DelegateKeys& keys,
    const freenet_keys::SharedContractCode& post_data_code, std::span<const std::uint8_t> image);

// Signs a profile of the given texts, stamped `updated_at`, and UPDATEs the profile contract
// with it. The contract keeps only a profile strictly newer than the one it holds, so the
// caller stamps each profile later than the last one it signed.
boost::asio::awaitable<kestrune::Result<void>> publish_profile_to_network(
    freenet_bridge::FreenetBridge& bridge, const keys::DelegateKeys& keys,
    const freenet_keys::ContractKey& content_index_key, const freenet_keys::ContractKey& publisher_profile_key,
    std::string_view display_name, std::string_view bio, const std::optional<std::string>& avatar_freenet_key,
    std::int64_t updated_at);

}  // namespace kestrune_delegate::contracts
