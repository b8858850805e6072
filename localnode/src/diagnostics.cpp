/*
 * Builds a diagnostics answer from a NodeSnapshot, without reaching into the running node. Flags
 * in the query switch the node, network and metrics parts on; contract states have no flag and are
 * filtered by the query's key list instead.
 */
#include "diagnostics.h"

#include <freenet_keys/contract_key.h>

#include <algorithm>
#include <limits>

namespace localnode {
namespace {

// Too large a count stops at the maximum: 4294967296 gives 4294967295, where a bare cast would
// wrap to 0.
std::uint32_t clamped_u32(std::size_t value)
{
    return static_cast<std::uint32_t>(std::min<std::size_t>(value, std::numeric_limits<std::uint32_t>::max()));
}

bool is_asked_for(const freenet_api::NodeDiagnosticsConfig& config, const InstanceId& id)
{
    if (config.contract_keys.empty()) return true;
    // Only the instance id is compared; the code hash in the query's key plays no part.
    return std::any_of(config.contract_keys.begin(), config.contract_keys.end(),
                       [&](const ContractKey& key) { return key.instance_id == id; });
}

}  // namespace

freenet_api::NodeDiagnosticsResponse diagnostics_answer(const freenet_api::NodeDiagnosticsConfig& config,
                                                        const NodeSnapshot& node)
{
    freenet_api::NodeDiagnosticsResponse response;
    if (config.include_node_info) response.node_info = node.node_info;
    if (config.include_network_info) {
        response.network_info = freenet_api::NetworkInfo{node.linked_peers, node.linked_peers.size()};
    }
    // The subscriber count below is 1 or 0 however many connections are subscribed, since the
    // snapshot records only whether there is one.
    for (const HeldContract& contract : node.held) {
        if (!is_asked_for(config, contract.id)) continue;
        // Keyed by the contract id text, as keys are printed everywhere. The subscriber peer
        // ids stay empty: the subscribers here are connections, not peers with ids.
        freenet_api::ContractStateInfo state{node.subscribed.contains(contract.id) ? 1u : 0u, {}, contract.state_bytes};
        response.contract_states.emplace_back(freenet_keys::contract_id_text(contract.id), std::move(state));
    }
    if (config.include_system_metrics) {
        response.system_metrics = freenet_api::SystemMetrics{clamped_u32(node.linked_peers.size()),
                                                             clamped_u32(node.held.size())};
    }
    return response;
}

}  // namespace localnode
