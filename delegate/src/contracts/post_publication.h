// Publishing a post: its body in a post-data contract of its own, its signed header in the
// user's content index, and its signed entry in the network-wide directory that the Latest
// feed reads. Every node operation is the bridge's, with its retries; nothing here retries
// more or rolls anything back: a PUT that succeeded stays on the network when a later step
// fails.
//
// These run on the request service's node connection while a request holds the service's
// lock, so no two of them interleave their read-modify-write of the index or the directory.
#pragma once

#include "contracts/states.h"
#include "freenet_bridge/freenet_bridge.h"
#include "keys/delegate_keys.h"

#include <freenet_keys/contract_key.h>
#include <kestrune/result.h>

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune_delegate::contracts {

// PUTs the body (the Markdown as UTF-8, no attachments) with the post id as parameters, then
// adds the signed header to the content index and UPDATEs it. The post's contract id text.
boost::asio::awaitable<kestrune::Result<std::string>> publish_post_to_network(
    freenet_bridge::FreenetBridge& bridge, const keys::DelegateKeys& keys,
    const freenet_keys::SharedContractCode& post_data_code, const freenet_keys::ContractKey& content_index_key,
    const kestrune_types::PostId& post_id, std::string_view title, std::string_view summary, std::string_view markdown,
    std::uint64_t published_at);

// Signs `entry` and adds it to the directory (PUT with this entry alone when the directory
// has no state yet). The entries already there go back as they are: the contract checks them.
boost::asio::awaitable<kestrune::Result<void>> publish_to_global_directory(freenet_bridge::FreenetBridge& bridge,
                                                                           const keys::DelegateKeys& keys,
                                                                           kestrune_types::GlobalDirectoryEntry entry);

// The directory's entries whose signatures verify, in stored order; empty when it has no
// state yet.
boost::asio::awaitable<kestrune::Result<std::vector<kestrune_types::GlobalDirectoryEntry>>> fetch_global_directory(
    freenet_bridge::FreenetBridge& bridge);

}  // namespace kestrune_delegate::contracts
