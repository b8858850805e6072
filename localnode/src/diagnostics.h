// The node's answer to a diagnostics query, made as a real node makes it: node and network
// information when asked, every hosted contract in `contract_states` when the query names no
// contract keys (only the named ones it holds otherwise), and the system metrics when asked.
#pragma once

#include "contract_store.h"

#include <freenet_api/messages.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

namespace localnode {

// What the node knows at the moment of the query.
struct NodeSnapshot {
    freenet_api::NodeInfo node_info;
    std::vector<std::pair<std::string, std::string>> linked_peers;  // (peer id, address)
    std::vector<HeldContract> held;
    std::set<InstanceId> subscribed;  // contracts some connection is subscribed to
};

freenet_api::NodeDiagnosticsResponse diagnostics_answer(const freenet_api::NodeDiagnosticsConfig& config,
                                                        const NodeSnapshot& node);

}  // namespace localnode
