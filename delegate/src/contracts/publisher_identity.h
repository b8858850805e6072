// The user's own two contracts, the content index and the publisher profile (both with the
// user's public key as parameters), and the post-data contract code: what the request
// service keeps while the identity is unlocked.
#pragma once

#include "db/local_store.h"
#include "freenet_bridge/freenet_bridge.h"
#include "keys/delegate_keys.h"

#include <freenet_keys/contract_key.h>
#include <kestrune/result.h>

#include <boost/asio/awaitable.hpp>

#include <string_view>

namespace kestrune_delegate::contracts {

// The roles under which the store's contract registry keeps the user's own contracts.
inline constexpr std::string_view content_index_role = "content_index";
inline constexpr std::string_view publisher_profile_role = "publisher_profile";

struct PublisherIdentity {
    freenet_keys::SharedContractCode post_data_code;
    freenet_keys::ContractKey content_index_key;
    freenet_keys::ContractKey publisher_profile_key;
};

// Makes sure the user's content index and publisher profile exist on the network. A role
// registered in the store is trusted and nothing is sent for it; an unregistered one is put
// (an empty index; a profile with empty name and bio, signed now, whose time is kept in the
// store's profile row when there is none yet) and registered once its PUT succeeded, so an unlock that failed half-way
// only puts what is still missing next time. Then loads the post-data contract code. Errors: a store error as it is,
// "publishing initial ContentIndexContract", "publishing PublisherProfileContract", or a package that cannot be read.
boost::asio::awaitable<kestrune::Result<PublisherIdentity>> ensure_publisher_identity(
    freenet_bridge::FreenetBridge& bridge, db::LocalStore& store, const keys::DelegateKeys& keys);

}  // namespace kestrune_delegate::contracts
