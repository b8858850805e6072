// What the node does with contracts: PUT with its hash checks and validation, GET, UPDATE
// with merge, validation and summary, SUBSCRIBE, and the summaries and deltas peers
// exchange. Every answer is ready to send; failures are failure answers of kind 8 naming the
// contract and the cause.
//
// Not thread-safe: the node runs it on one worker, one request at a time, so a contract's
// read-merge-write never interleaves with another.
#pragma once

#include "contract_runner.h"
#include "contract_store.h"

#include <freenet_api/messages.h>

#include <optional>
#include <vector>

namespace localnode {

struct EngineOutcome {
    // What to send to the asking connection, in order.
    std::vector<freenet_api::HostResult> answers;
    // The contract the asking connection is to be subscribed to.
    std::optional<ContractKey> subscribe;
    // A contract whose stored state this request changed, with its new state.
    std::optional<StoredContract> changed;
    // The change is a contract this node did not hold before: nobody is subscribed to it yet.
    bool created = false;
};

class ContractEngine {
public:
    ContractEngine(ContractStore store, ContractRunner& runner) : m_store(std::move(store)), m_runner(runner) {}

    EngineOutcome put(const freenet_api::PutRequest& request);
    EngineOutcome get(const freenet_api::GetRequest& request);
    EngineOutcome update(const freenet_api::UpdateRequest& request);
    // A summary in the request (a peer's) also brings a notification carrying the delta that
    // the holder of that summary lacks.
    EngineOutcome subscribe(const freenet_api::SubscribeRequest& request);

    // The merge of state or delta updates into a held contract, as a peer's notification
    // brings them: the changed contract when the stored state changed.
    kestrune::Result<std::optional<StoredContract>> merge(const InstanceId& id, const freenet_api::UpdateData& data);

    kestrune::Result<Bytes> summary_of(const StoredContract& contract);
    kestrune::Result<Bytes> delta_for(const StoredContract& contract, const Bytes& summary);

    kestrune::Result<std::optional<StoredContract>> find(const InstanceId& id) const { return m_store.find(id); }
    kestrune::Result<std::vector<InstanceId>> held() const { return m_store.all_contracts(); }
    kestrune::Result<std::vector<HeldContract>> held_sizes() const { return m_store.state_sizes(); }
    kestrune::Result<std::optional<Bytes>> code(const CodeHash& hash) const { return m_store.code(hash); }
    kestrune::Result<std::string> peer_id() { return m_store.peer_id(); }

private:
    kestrune::Result<void> check_valid(const Bytes& code, const Bytes& parameters, const Bytes& state);
    // The merged state when it differs from the stored one, nothing when it is the same.
    kestrune::Result<std::optional<Bytes>> merged_state(const StoredContract& contract, const Bytes& code,
                                                        std::vector<wasm_host::StateUpdate> updates);
    kestrune::Result<Bytes> code_of(const StoredContract& contract) const;

    ContractStore m_store;
    ContractRunner& m_runner;
};

}  // namespace localnode
